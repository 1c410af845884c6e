// Making one sidebar row delegate of each kind (presenter and view), the
// cost that decides whether a screenful of rows fills within a frame.
// Offscreen, software backend unless ZELK_SHOTS_RHI is set.
#include "sidebar/ConversationRowPresenter.h"
#include "ui/IconProvider.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// Builds the same number of rows for each of four conversation kinds, twice over, and prints
// figures from the second pass only. The conversations are made before the timer starts, so the
// first figure covers the presenter, the delegate and its placement in the window, averaged per
// row. The second covers the pending events and one window grab. Rows are deleted after each kind,
// so the next kind is not drawn on top of them.
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_SidebarPlugin)

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the application object is constructed, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine takes ownership of the provider, so it is not deleted here.
    engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
    QQuickWindow window;
    window.resize(300, 800);
    window.show();

    QQmlComponent row(&engine);
    row.setData("import QtQuick\nimport Zelk.Sidebar\nAnimatedConversationRow { width: 280 }", QUrl());
    if (row.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(row.errorString()));
        return 1;
    }

    struct Kind {
        const char* name;
        ChannelType type;
    };
    const Kind kinds[] = { { "direct message", ChannelType::dm },
                           { "group", ChannelType::group },
                           { "channel", ChannelType::publicChannel },
                           { "client channel", ChannelType::clientChannel } };
    constexpr int kRows = 400;
    // The first pass compiles and caches the types; the second is measured.
    for (int pass = 0; pass < 2; ++pass)
        for (const Kind& kind : kinds) {
            QList<ConversationPtr> conversations;
            for (int i = 0; i < kRows; ++i) {
                Conversation::Fields f;
                f.id = QStringLiteral("c%1").arg(i);
                f.type = kind.type;
                f.name = QStringLiteral("Conversation %1").arg(i);
                User other;
                other.id = QStringLiteral("u%1").arg(i);
                other.email = QStringLiteral("u%1@zelk.test").arg(i);
                other.name = QStringLiteral("Person %1").arg(i);
                other.avatarGradient = QStringLiteral("ocean");
                f.otherUser = other;
                Message m;
                m.id = QStringLiteral("m%1").arg(i);
                m.content = QStringLiteral("The latest message of conversation %1").arg(i);
                f.lastMessage = m;
                // Unread counts cycle through 0 to 3 and each third row is pinned: row 3 has 3
                // unread and is pinned, row 5 has 1 and is not.
                f.unreadCount = i % 4;
                f.isPinned = i % 3 == 0;
                f.memberCount = 12;
                conversations.append(Conversation::create(std::move(f)));
            }
            QList<QObject*> made;
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < kRows; ++i) {
                auto* presenter = new ConversationRowPresenter;
                // The presenter holds its conversation before the delegate exists, so the
                // delegate's first bindings already see the data.
                presenter->setSharedConversation(conversations[i]);
                QObject* object = row.createWithInitialProperties(
                    { { QStringLiteral("presenter"), QVariant::fromValue<QObject*>(presenter) } });
                // As a child of the row, the presenter is deleted with it by qDeleteAll.
                presenter->setParent(object);
                auto* item = qobject_cast<QQuickItem*>(object);
                // Ownership and drawing are separate in Qt Quick: without a visual parent the item
                // would not be in the window's scene.
                item->setParentItem(window.contentItem());
                // Rows share 12 positions from 0 to 660, so all 400 start inside the 800-point
                // window; row 13 lands at 60, over row 1.
                item->setY((i % 12) * 60);
                made.append(object);
            }
            const double createMs = timer.nsecsElapsed() / 1e6 / kRows;
            timer.restart();
            QCoreApplication::processEvents();
            const QImage frame = window.grabWindow();
            const double frameMs = timer.nsecsElapsed() / 1e6;
            if (pass == 0) {
                qDeleteAll(made);
                continue;
            }
            std::printf("%-15s %.3f ms per row delegate (created over %d), then %.1f ms to draw them once\n", kind.name,
                        createMs, kRows, frameMs);
            qDeleteAll(made);
        }
    return 0;
}
