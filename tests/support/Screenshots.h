#pragma once

#include "platform/Appearance.h"
#include "ui/AppAppearance.h"

#include <QDir>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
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

inline double meanLightness(const QImage& image, const QRect& box)
{
    double sum = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x)
            sum += image.pixelColor(x, y).lightness();
    }
    return sum / std::max(1, box.width() * box.height());
}

// Why a modal sheet at `sheet` (in the picture's pixels) does not stand apart
// from the window behind it, or empty when it does: what lies behind is
// dimmed against `before` (the same window without the sheet), and the
// sheet's fill differs from what lies just outside its left edge.
inline QString sheetNotSetApart(const QImage& before, const QImage& open, const QRect& sheet)
{
    const QRect behind(4, sheet.center().y() - 20, std::max(8, sheet.left() - 48), 40);
    const double was = meanLightness(before, behind);
    const double now = meanLightness(open, behind);
    if (now > was * 0.75 || was - now < 8)
        return QStringLiteral("behind the sheet: lightness %1 before, %2 with it").arg(was).arg(now);
    const QRect edge(sheet.left() - 4, sheet.center().y() - 10, 2, 20);
    const QRect fill(sheet.left() + 4, sheet.center().y() - 10, 4, 20);
    const double outside = meanLightness(open, edge);
    const double inside = meanLightness(open, fill);
    if (std::abs(outside - inside) < 12)
        return QStringLiteral("the sheet's edge: lightness %1 beside a fill of %2").arg(outside).arg(inside);
    return {};
}
