// The settings page's first frame offscreen, opened as the main window's
// detail column opens it: a new page over a signed-in user whose workspace
// has 500 member rows, made in a window that is already on screen, timed to
// the first frame that shows it.
//
// Three figures: the first opening in the process, in an engine that already
// holds the page's types, as the main window's does since it declares the
// page; the first opening in a new engine that has not loaded the page's
// compiled QML (the cost of loading it); and the median of the openings after
// that. Software
// renderer unless ZELK_SHOTS_RHI is set.
//
//   bench_settings_page [members]     (default 500)
#include "settings/SettingsFixture.h"

#include "BenchWindow.h"

#include "session/MemberRepository.h"
#include "ui/IconProvider.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Zelk_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

namespace {

const QUrl kPage(QStringLiteral("qrc:/qt/qml/Zelk/Settings/SettingsPageView.qml"));

// A shown window with its engine, standing in for the main window.
struct Host {
    Host()
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
        window.resize(720, 1200);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("the window was not exposed");
    }
    QQmlEngine engine;
    QQuickWindow window;
};

// The billing load the page starts ends before the next run.
double open(Host& host, SettingsFixture& f)
{
    return bench::msToFirstFrame(
        host.engine, host.window, kPage,
        { { QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(f.state.get())) },
          { QStringLiteral("closable"), true } },
        50);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool warmup = !args.contains(QStringLiteral("--no-warmup"));
    const int members = args.size() > 1 && args[1].toInt() > 0 ? args[1].toInt() : 500;

    SettingsFixture f(QStringLiteral("usr_ada"), QString());
    f.activate(f.addWorkspace(QStringLiteral("org_bench"), members));
    const qsizetype rows = f.state->memberRepository().cachedMembers().size();
    if (rows != members)
        qFatal("expected %d member rows, have %lld", members, qlonglong(rows));

    // First in the process, so it pays for the fonts' first use as well.
    double warm = 0;
    {
        Host host;
        // What the main window's engine did when it loaded the window.
        QQmlComponent declared(&host.engine, kPage);
        if (warmup) {
            // As the main window's Loader makes it: asynchronously, hidden,
            // without the application state, then let go.
            QQmlIncubator incubator(QQmlIncubator::Asynchronous);
            declared.create(incubator);
            if (!QTest::qWaitFor([&] { return incubator.isReady(); }, 10000))
                qFatal("the warm-up page was not made");
            delete incubator.object();
            QTest::qWait(200);
        }
        warm = open(host, f);
    }
    Host host;
    const double cold = open(host, f);
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i)
        runs.push_back(open(host, f));
    std::sort(runs.begin(), runs.end());
    std::printf("settings page, %d member rows, %s renderer\n", members,
                qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? "software" : "default");
    std::printf("first opening, page's types loaded as the main window loads them, %s: %.1f ms (goal < 100 ms)\n",
                warmup ? "after the warm-up page" : "no warm-up page", warm);
    std::printf("first opening in a new engine, page's QML loaded with it: %.1f ms\n", cold);
    std::printf("later openings: median %.1f ms, min %.1f, max %.1f (goal < 100 ms)\n", runs[runs.size() / 2],
                runs.front(), runs.back());
    return 0;
}
