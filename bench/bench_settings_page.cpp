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

// Milliseconds from the view's creation to its first grab.
double firstFrame(SettingsFixture& f)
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
    view.show();
    if (view.grabWindow().isNull())
        qFatal("no frame");
    const double ms = t.nsecsElapsed() / 1e6;
    // The billing load the page starts ends before the next run.
    QTest::qWait(50);
    return ms;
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

    const double first = firstFrame(f);
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i)
        runs.push_back(firstFrame(f));
    std::sort(runs.begin(), runs.end());
    std::printf("settings page, %d member rows, %s renderer\n", members,
                qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? "software" : "default");
    std::printf("first frame, first opening: %.1f ms\n", first);
    std::printf("first frame, later openings: median %.1f ms, min %.1f, max %.1f (goal < 100 ms)\n", runs[runs.size() / 2],
                runs.front(), runs.back());
    return 0;
}
