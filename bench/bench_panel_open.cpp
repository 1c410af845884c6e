// A panel's first frame offscreen, as the main window opens it: a new one,
// made in a window that is already on screen, timed to the first frame that
// shows it. What it then loads (the group's members, emoji pictures) is not
// waited for: the frame comes first.
//
//   bench_panel_open group-info     the group panel over a signed-in owner's group
//   bench_panel_open emoji-picker   the emoji picker over the built-in table
//   bench_panel_open agent-screen   the agent screen over a signed-in member
//   bench_panel_open sign-in        the sign-in screen, its address field empty
//   bench_panel_open whats-new      the what's new card with two releases
//   ... --types-loaded              its QML loaded into the engine beforehand,
//                                   as when the window's own files bring it
//
// Two figures: the first opening in a new engine (which loads the panel's
// compiled QML unless --types-loaded) and the median of the openings after
// that. Runs with and without --types-loaded, in turn, give what loading a
// panel's types at its first opening adds to that opening. Software
// renderer unless ZELK_SHOTS_RHI is set.
#include "support/SignedInFixture.h"

#include "BenchWindow.h"

#include "session/ConversationRepository.h"
#include "shell/screens/SignInViewModel.h"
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
Q_IMPORT_QML_PLUGIN(Zelk_RecapPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_ShellPlugin)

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
    const bool typesLoaded = app.arguments().contains(QStringLiteral("--types-loaded"));

    std::unique_ptr<SignedInFixture> f;
    SignInViewModel signIn;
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
    } else if (which == QStringLiteral("agent-screen")) {
        f = std::make_unique<SignedInFixture>(QStringLiteral("usr_ben"), QStringLiteral("org_acme"));
        file = QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Recap/RecapView.qml"));
        properties = { { QStringLiteral("appState"), QVariant::fromValue<QObject*>(f->state.get()) } };
        // The detail card of a 1200 by 800 window.
        size = QSize(914, 788);
    } else if (which == QStringLiteral("sign-in")) {
        file = QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Shell/screens/AuthView.qml"));
        properties = { { QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(&signIn) } };
        size = QSize(1200, 800);
    } else if (which == QStringLiteral("whats-new")) {
        file = QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Shell/screens/WhatsNewView.qml"));
        QVariantList releases;
        for (const char* version : { "1.2.0", "1.1.0" })
            releases.append(QVariantMap {
                { QStringLiteral("version"), QString::fromLatin1(version) },
                { QStringLiteral("date"), QStringLiteral("2024-06-01") },
                { QStringLiteral("sections"),
                  QVariantMap { { QStringLiteral("features"), QStringList { QStringLiteral("Calls") } },
                                { QStringLiteral("fixes"), QStringList { QStringLiteral("Faster start") } },
                                { QStringLiteral("improvements"), QStringList {} } } } });
        properties = { { QStringLiteral("releases"), releases } };
        size = QSize(1200, 800);
    } else if (which == QStringLiteral("emoji-picker")) {
        file = QUrl(QStringLiteral("qrc:/qt/qml/Zelk/EmojiViews/EmojiPickerView.qml"));
        size = QSize(360, 380);
    } else {
        qFatal("unknown panel %s", qPrintable(which));
    }

    Host host(size);
    std::unique_ptr<QQmlComponent> loaded;
    if (typesLoaded) {
        loaded = std::make_unique<QQmlComponent>(&host.engine, file);
        if (!loaded->isReady())
            qFatal("%s did not load: %s", qPrintable(file.toString()), qPrintable(loaded->errorString()));
    }
    const double first = bench::msToFirstFrame(host.engine, host.window, file, properties, 100);
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i)
        runs.push_back(bench::msToFirstFrame(host.engine, host.window, file, properties, 100));
    std::sort(runs.begin(), runs.end());
    std::printf("%s, %s renderer\n", qPrintable(which),
                qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? "software" : "default");
    std::printf("first opening in a new engine, its QML loaded %s: %.1f ms\n", typesLoaded ? "beforehand" : "with it",
                first);
    std::printf("later openings: median %.1f ms, min %.1f, max %.1f\n", runs[runs.size() / 2], runs.front(),
                runs.back());
    return 0;
}
