// A panel's first frame offscreen, as the main window opens it: a new one,
// made in a window that is already on screen, timed to the first frame that
// shows it. What it then loads (the group's members, emoji pictures) is not
// waited for: the frame comes first.
//
//   bench_panel_open group-info     the group panel over a signed-in owner's group
//   bench_panel_open emoji-picker   the emoji picker over the built-in table
//
// Two figures: the first opening in a new engine (which loads the panel's
// compiled QML) and the median of the openings after that. Software
// renderer unless ZELK_SHOTS_RHI is set.
#include "support/SignedInFixture.h"

#include "BenchWindow.h"

#include "session/ConversationRepository.h"
#include "ui/IconProvider.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_GroupInfoPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_EmojiViewsPlugin)

namespace {

struct Host {
    explicit Host(QSize size)
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
        window.resize(size);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("the window was not exposed");
    }
    QQmlEngine engine;
    QQuickWindow window;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const QString which = app.arguments().value(1, QStringLiteral("group-info"));

    std::unique_ptr<SignedInFixture> f;
    QUrl file;
    QVariantMap properties;
    QSize size(360, 640);
    if (which == QStringLiteral("group-info")) {
        f = std::make_unique<SignedInFixture>(QStringLiteral("usr_ben"), QStringLiteral("org_acme"));
        runTask(f->state->conversationRepository().refreshConversations(QStringLiteral("org_acme")));
        Conversation* group
            = f->state->conversationRepository().conversationById(QStringLiteral("chn_acme_crew")).get();
        if (!group)
            qFatal("the group was not loaded");
        file = QUrl(QStringLiteral("qrc:/qt/qml/Zelk/GroupInfo/GroupInfoPanel.qml"));
        properties = { { QStringLiteral("appState"), QVariant::fromValue<QObject*>(f->state.get()) },
                       { QStringLiteral("conversation"), QVariant::fromValue<QObject*>(group) } };
    } else if (which == QStringLiteral("emoji-picker")) {
        file = QUrl(QStringLiteral("qrc:/qt/qml/Zelk/EmojiViews/EmojiPickerView.qml"));
        size = QSize(360, 380);
    } else {
        qFatal("unknown panel %s", qPrintable(which));
    }

    Host host(size);
    const double first = bench::msToFirstFrame(host.engine, host.window, file, properties, 100);
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i)
        runs.push_back(bench::msToFirstFrame(host.engine, host.window, file, properties, 100));
    std::sort(runs.begin(), runs.end());
    std::printf("%s, %s renderer\n", qPrintable(which),
                qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? "software" : "default");
    std::printf("first opening in a new engine, its QML loaded with it: %.1f ms\n", first);
    std::printf("later openings: median %.1f ms, min %.1f, max %.1f\n", runs[runs.size() / 2], runs.front(),
                runs.back());
    return 0;
}
