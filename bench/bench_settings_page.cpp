// The settings page's first frame offscreen: from a new view over a
// signed-in user whose workspace has 500 member rows to the first grab.
// The first run pays for compiling the page's QML; the median of the runs
// after it is the figure a second opening costs. Software renderer unless
// ZELK_SHOTS_RHI is set.
//
//   bench_settings_page [members]     (default 500)
#include "settings/SettingsFixture.h"

#include "app/IconProvider.h"
#include "store/MemberRepository.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(Zelk_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

namespace {

struct Frame {
    double loaded = 0; // the page built
    double grabbed = 0; // its first frame
};

// Milliseconds from the view's creation to the page built and to its first grab.
Frame firstFrame(SettingsFixture& f)
{
    QElapsedTimer t;
    t.start();
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setInitialProperties({ { QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(f.state.get())) },
                                { QStringLiteral("closable"), true } });
    view.resize(720, 1200);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Settings/SettingsPageView.qml")));
    if (!view.rootObject())
        qFatal("the settings page did not load");
    Frame frame;
    frame.loaded = t.nsecsElapsed() / 1e6;
    view.show();
    if (view.grabWindow().isNull())
        qFatal("no frame");
    frame.grabbed = t.nsecsElapsed() / 1e6;
    // The billing load the page starts ends before the next run.
    QTest::qWait(50);
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const int members = argc > 1 ? std::max(1, atoi(argv[1])) : 500;

    SettingsFixture f(QStringLiteral("usr_ada"), QString());
    f.activate(f.addWorkspace(QStringLiteral("org_bench"), members));
    const qsizetype rows = f.state->memberRepository().cachedMembers().size();
    if (rows != members)
        qFatal("expected %d member rows, have %lld", members, qlonglong(rows));

    const Frame first = firstFrame(f);
    std::vector<double> runs, loads;
    for (int i = 0; i < 9; ++i) {
        const Frame frame = firstFrame(f);
        runs.push_back(frame.grabbed);
        loads.push_back(frame.loaded);
    }
    std::sort(runs.begin(), runs.end());
    std::sort(loads.begin(), loads.end());
    std::printf("settings page, %d member rows, %s renderer\n", members,
                qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? "software" : "default");
    std::printf("first frame, first opening: %.1f ms (page built at %.1f ms)\n", first.grabbed, first.loaded);
    std::printf("first frame, later openings: median %.1f ms, min %.1f, max %.1f (goal < 100 ms); page built at "
                "median %.1f ms\n",
                runs[runs.size() / 2], runs.front(), runs.back(), loads[loads.size() / 2]);
    return 0;
}
