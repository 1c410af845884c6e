#pragma once

#include "platform/Appearance.h"
#include "ui/AppAppearance.h"

#include <QDir>
#include <QQuickWindow>
#include <QTest>

#include <cstdlib>
#include <functional>

// How many pixels of the box are within `tolerance` of `color`, summed over
// the three channels.
inline int pixelsNear(const QImage& image, const QRect& box, const QColor& color, int tolerance = 60)
{
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - color.red()) + std::abs(c.green() - color.green())
                    + std::abs(c.blue() - color.blue())
                < tolerance;
        }
    }
    return n;
}

// The window in light and then in dark, saved as
// <dir>/<stem>_<light|dark>_<software|rhi>.png.
inline bool saveLightAndDark(QQuickWindow& window, const QString& dir, const QString& stem)
{
    QDir().mkpath(dir);
    const QString backend
        = qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? QStringLiteral("software") : QStringLiteral("rhi");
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
