// The chat list in an offscreen window over a view model paging from the
// in-process server: scrolled up, an older page and other people's new
// messages leave the visible rows where they were; the own message brings
// the list down to it.
#include "ChatFixture.h"

#include "app/IconProvider.h"
#include "chat/ChatScrollController.h"
#include "platform/Appearance.h"
#include "ui/AppAppearance.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zelk_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_MessagePlugin)
Q_IMPORT_QML_PLUGIN(Zelk_ImagesPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace Qt::StringLiterals;

class TestChatScrollList : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatFixture> f;
    std::unique_ptr<ChatViewModel> vm;
    std::unique_ptr<QQuickView> view;

    QQuickItem* list() const { return view->rootObject()->findChild<QQuickItem*>(u"chatList"_s); }
    ChatScrollController* controller() const
    {
        return view->rootObject()
            ->findChild<QQuickItem*>(u"messageList"_s)
            ->property("controller")
            .value<ChatScrollController*>();
    }
    // The scene y of each shown row, by message id.
    QHash<QString, qreal> visibleRows() const
    {
        QHash<QString, qreal> out;
        QQuickItem* l = list();
        auto* content = l->property("contentItem").value<QQuickItem*>();
        for (QQuickItem* row : content->childItems()) {
            const QString id = row->property("messageId").toString();
            if (id.isEmpty() || !row->isVisible())
                continue;
            const qreal y = row->mapToItem(l, QPointF(0, 0)).y();
            if (y + row->height() > 0 && y < l->height())
                out.insert(id, y);
        }
        return out;
    }
    void appendFrom(const QString& author, int n)
    {
        QList<Message> messages = vm->messages();
        for (int i = 0; i < n; ++i)
            messages.append(chatMessage(u"live_%1_%2"_s.arg(author).arg(messages.size()), author,
                                        900000 + messages.size(), u"live message"_s, u"chn_acme_general"_s));
        vm->setMessages(messages);
        vm->rebuildMessageLayout();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void init()
    {
        f = std::make_unique<ChatFixture>(devserver::ConversationSeedSizes { 20, 300 });
        vm = f->viewModel(chatConversation(u"chn_acme_general"_s, ChannelType::publicChannel));
        QVERIFY(runTask(vm->loadMessages()).ok());
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(u"qrc:/qt/qml"_s);
        view->engine()->addImageProvider(u"icon"_s, new IconProvider);
        view->setInitialProperties({ { u"viewModel"_s, QVariant::fromValue(vm.get()) } });
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(560, 600);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(ZELK_TEST_SOURCE_DIR "/ChatListScene.qml")));
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        QVERIFY(view->rootObject());
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_VERIFY(controller()->hasScrolledToBottomInitially());
    }
    void cleanup()
    {
        view.reset();
        vm.reset();
        f.reset();
    }

    void opensAtTheNewestMessage()
    {
        const QHash<QString, qreal> rows = visibleRows();
        QVERIFY(rows.contains(vm->messages().last().id));
        // The newest row sits at the bottom, above the anchor's 12 points.
        QVERIFY(rows.value(vm->messages().last().id) > list()->height() - 200);
    }

    void scrolledUpTheRowsStayPut()
    {
        QQuickItem* l = list();
        // Well up from the bottom, far from the top.
        l->setProperty("contentY", l->property("contentY").toReal() - 1500);
        QTest::qWait(50);
        const QHash<QString, qreal> before = visibleRows();
        QVERIFY(before.size() > 3);
        const auto unchanged = [&] {
            const QHash<QString, qreal> now = visibleRows();
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (!now.contains(it.key()) || qAbs(now.value(it.key()) - it.value()) > 0.5)
                    return false;
            }
            return true;
        };
        QVERIFY(runTask(vm->loadOlderMessages()).ok());
        QTest::qWait(50);
        QVERIFY(unchanged());
        appendFrom(u"usr_ben"_s, 20);
        QTest::qWait(50);
        QVERIFY(unchanged());
        // The user's own message brings the list down to it.
        appendFrom(u"usr_ada"_s, 1);
        f->clock.advance(10);
        QTRY_VERIFY(visibleRows().contains(vm->messages().last().id));
    }
};

QTEST_MAIN(TestChatScrollList)
#include "tst_chat_scroll_list.moc"
