#pragma once

#include "ui/AppAppearance.h"

#include <QDir>
#include <QQuickWindow>
#include <QTest>

#include <functional>

// The window in light and then in dark, saved as
// <dir>/<stem>_<light|dark>_<software|rhi>.png.
inline bool saveLightAndDark(QQuickWindow& window, const QString& dir, const QString& stem)
{
    QDir().mkpath(dir);
    const QString backend = qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? QStringLiteral("software")
                                                                          : QStringLiteral("rhi");
    bool saved = true;
    for (const bool dark : { false, true }) {
        AppAppearance::shared().setForcedDark(dark);
        QTest::qWait(50);
        const QImage image = window.grabWindow();
        saved = saved && !image.isNull()
            && image.save(QStringLiteral("%1/%2_%3_%4.png")
                              .arg(dir, stem, dark ? QStringLiteral("dark") : QStringLiteral("light"), backend));
    }
    AppAppearance::shared().setForcedDark(std::nullopt);
    return saved;
}

// Each picture grab() makes in light and then in dark, saved as
// <dir>/<software|opengl>/<stem>_<light|dark>.png.
inline bool saveLightAndDarkByBackend(const std::function<QImage()>& grab, const QString& dir, const QString& stem)
{
    const QString folder = dir + u'/'
        + (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? QStringLiteral("software") : QStringLiteral("opengl"));
    QDir().mkpath(folder);
    bool saved = true;
    for (const bool dark : { false, true }) {
        AppAppearance::shared().setForcedDark(dark);
        QTest::qWait(60);
        const QImage image = grab();
        saved = saved && !image.isNull()
            && image.save(QStringLiteral("%1/%2_%3.png")
                              .arg(folder, stem, dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    AppAppearance::shared().setForcedDark(std::nullopt);
    return saved;
}
