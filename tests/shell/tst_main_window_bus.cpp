// The signed-in main window read through the desktop's accessibility bus,
// as a screen reader reads it: what the in-process interface says and what
// reaches the bridge can differ. A small reader on the bus (atspi_reader.py)
// reports each focus change and, asked, every showing object; this window
// answers it from its own event loop, so the test never blocks on it. Run on
// a private X server and session bus (see CMakeLists.txt).
#include "support/ApiHarness.h"
#include "support/QuickScreen.h"
#include "support/SignedInFixture.h"

#include "chat/ChatSharedState.h"
#include "platform/Appearance.h"
#include "shell/MainWindowModel.h"
#include "shell/RootPlugins.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

using namespace Qt::StringLiterals;

class TestMainWindowBus : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> f;
    std::unique_ptr<QQuickView> view;
    QProcess reader;
    QByteArray pending;
    QList<QJsonObject> lines;

    MainWindowModel* model() const { return view->rootObject()->findChild<MainWindowModel*>(u"mainWindowModel"_s); }
    QQuickItem* item(const QString& name) const { return findQuickItem(view->rootObject(), name); }

    void readLines()
    {
        pending += reader.readAllStandardOutput();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QJsonObject line = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            if (!line.isEmpty())
                lines << line;
        }
    }
    // The next line that carries `key`, the lines before it dropped.
    QJsonObject next(const QString& key, int timeoutMs = 10000)
    {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                readLines();
                while (!lines.isEmpty()) {
                    const QJsonObject line = lines.takeFirst();
                    if (line.contains(key)) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    QJsonArray dump()
    {
        lines.clear();
        reader.write("dump\n");
        return next(u"dump"_s, 30000).value(u"dump"_s).toArray();
    }
    static QJsonObject findNode(const QJsonArray& nodes, const std::function<bool(const QJsonObject&)>& test)
    {
        for (const QJsonValue& v : nodes) {
            if (test(v.toObject()))
                return v.toObject();
        }
        return {};
    }
    // The name of the focused object after one key.
    QString nextFocus() { return next(u"focus"_s).value(u"focus"_s).toObject().value(u"name"_s).toString(); }
    QString focusAfter(Qt::Key k, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(view.get(), k, modifiers);
        return nextFocus();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb"_s || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a real window on an X server and a session bus with the accessibility bus");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void cleanup()
    {
        if (reader.state() != QProcess::NotRunning) {
            reader.closeWriteChannel();
            if (!reader.waitForFinished(3000))
                reader.kill();
        }
        view.reset();
        QTest::qWait(10);
        f.reset();
    }

    // On the chat road: the focused item after each Tab, a received direct
    // message named with its author, the send button's disabled state, the
    // window under a modal sheet not showing, and the appearance choice's
    // checked state, all as the bus reports them.
    void chatRoadOverTheBus()
    {
        f = std::make_unique<SignedInFixture>();
        ChatSharedState::instance().reset();
        f->useSharedClient();
        view = showQuickScreen(QUrl(u"qrc:/qt/qml/Zelk/Shell/MainView.qml"_s),
                               { { u"appState"_s, QVariant::fromValue<QObject*>(f->state.get()) } });
        QVERIFY(view && model());
        model()->selectConversation(u"chn_acme_dm_ada_lou"_s);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"chatList"_s) && item(u"chatList"_s)->property("count").toInt() > 0, 10000);
        const QString lou = f->harness.server.state().user(u"usr_lou"_s)->name.value_or(QString());

        reader.setProgram(QStringLiteral(ZELK_SYSTEM_PYTHON));
        reader.setArguments({ QStringLiteral(ZELK_ATSPI_READER), QString::number(QCoreApplication::applicationPid()) });
        reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        reader.start();
        QVERIFY(reader.waitForStarted());
        // The bridge registers the window a little after it shows.
        QVERIFY(QTest::qWaitFor(
            [&] {
                reader.write("ready\n");
                return next(u"ready"_s, 2000).value(u"ready"_s).toBool();
            },
            20000));

        // The focus after each Tab, from the sidebar's first button.
        // On a loaded machine the bridge may miss the first change of focus
        // after it registers: the focus goes elsewhere and back until it is heard.
        QString first;
        for (int attempt = 0; attempt < 3 && first != u"New group or channel"_s; ++attempt) {
            item(u"chatList"_s)->forceActiveFocus(Qt::OtherFocusReason);
            (void)next(u"focus"_s, 2000);
            lines.clear();
            item(u"createButton"_s)->forceActiveFocus(Qt::TabFocusReason);
            first = nextFocus();
        }
        QCOMPARE(first, u"New group or channel"_s);
        QStringList seen;
        for (int i = 0; i < 11; ++i)
            seen << focusAfter(Qt::Key_Tab);
        const QString all = seen.join(u" | "_s);
        QCOMPARE(seen.mid(0, 3), (QStringList { u"Team Members"_s, u"Send Feedback"_s, u"Settings"_s }));
        QVERIFY2(seen[3].startsWith(lou), qPrintable(all));
        QCOMPARE(seen.mid(4, 5),
                 (QStringList { u"SAVED MESSAGES"_s, u"Radar - 1 client channels"_s, u"Zelk Agent"_s, u"Voice call"_s,
                                u"Media"_s }));
        // The newest message, Lou's, named with its author.
        QVERIFY2(seen[9].startsWith(lou + u", "_s), qPrintable(all));
        QCOMPARE(seen[10], u"Message input"_s);

        // The send button is off while there is nothing to send, and on
        // once there is, by its state; its name stays.
        const auto isSend = [](const QJsonObject& n) {
            return n.value(u"role"_s) == u"push button"_s && n.value(u"name"_s) == u"Send message"_s;
        };
        QJsonArray nodes = dump();
        QVERIFY(!nodes.isEmpty());
        QJsonObject send = findNode(nodes, isSend);
        QVERIFY2(!send.isEmpty(), "no send button on the bus");
        QVERIFY(!send.value(u"enabled"_s).toBool());
        QVERIFY(!send.value(u"sensitive"_s).toBool());
        QTest::keyClick(view.get(), Qt::Key_H);
        QTRY_VERIFY(item(u"sendKeyTarget"_s)->isEnabled());
        send = findNode(dump(), isSend);
        QVERIFY(send.value(u"enabled"_s).toBool());
        QVERIFY(send.value(u"sensitive"_s).toBool());
        // Lou's messages are list items named with her name.
        const QJsonObject received = findNode(nodes, [&](const QJsonObject& n) {
            return n.value(u"role"_s) == u"list item"_s && n.value(u"name"_s).toString().startsWith(lou + u", "_s);
        });
        QVERIFY(!received.isEmpty());

        // Under the feedback sheet the window is not showing: a reader
        // finds the sheet's controls and nothing of what it covers.
        QVERIFY(findNode(nodes,
                         [](const QJsonObject& n) {
                             return n.value(u"name"_s) == u"Team Members"_s && n.value(u"showing"_s).toBool();
                         })
                    .size()
                > 0);
        item(u"feedbackButton"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(view.get(), Qt::Key_Return);
        // In the window's overlay, not under the view.
        const auto sheet = [&] { return findQuickItem(view->contentItem(), u"feedbackView"_s); };
        QTRY_VERIFY_WITH_TIMEOUT(sheet() && sheet()->isVisible(), 10000);
        QTest::qWait(300);
        nodes = dump();
        QVERIFY(!findNode(nodes, [](const QJsonObject& n) {
                     return n.value(u"role"_s) == u"radio button"_s && n.value(u"showing"_s).toBool();
                 }).isEmpty());
        for (const QString& covered : { u"Team Members"_s, u"Message input"_s, u"Send message"_s }) {
            QVERIFY2(findNode(nodes, [&](const QJsonObject& n) { return n.value(u"name"_s) == covered; }).isEmpty(),
                     qPrintable(covered));
        }
        QVERIFY(!findNode(nodes, [&](const QJsonObject& n) {
                     return n.value(u"name"_s).toString().startsWith(lou + u", "_s);
                 }).size());
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!sheet() || !sheet()->isVisible());
        QTRY_VERIFY(!findNode(dump(), [](const QJsonObject& n) {
                         return n.value(u"name"_s) == u"Team Members"_s && n.value(u"showing"_s).toBool();
                     }).isEmpty());

        // The appearance choices: radio buttons, exactly one checked.
        model()->showSettingsPage();
        QTRY_VERIFY(item(u"pill_System"_s));
        // Scrolled into view by the keyboard, as a reader's user would.
        item(u"pill_System"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTest::qWait(500);
        nodes = dump();
        int radios = 0;
        int checked = 0;
        for (const QString& name : { u"System"_s, u"Light"_s, u"Dark"_s }) {
            const QJsonObject pill = findNode(nodes, [&](const QJsonObject& n) {
                return n.value(u"role"_s) == u"radio button"_s && n.value(u"name"_s) == name;
            });
            radios += !pill.isEmpty();
            checked += pill.value(u"checked"_s).toBool();
        }
        QCOMPARE(radios, 3);
        QCOMPARE(checked, 1);
    }
};

ZELK_TEST_MAIN(TestMainWindowBus)
#include "tst_main_window_bus.moc"
