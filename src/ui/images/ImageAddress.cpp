/*
 * Screens server-sent text before it becomes an address, and leaves the size arithmetic to the
 * load controller, where 0 stands for no scale.
 */
#include "ui/images/ImageAddress.h"

#include "ui/images/ImageLoadController.h"

namespace images {

std::optional<QUrl> fetchableUrl(const std::optional<QString>& address)
{
    if (!address || address->isEmpty())
        return std::nullopt;
    // Strict parsing refuses malformed text, where the tolerant mode would repair it.
    const QUrl url(*address, QUrl::StrictMode);
    if (!isFetchable(url))
        return std::nullopt;
    return url;
}

std::optional<int> targetPixelSize(double points, std::optional<double> scale)
{
    const auto pixels = ImageLoadController::targetPixels(QSizeF(points, points), scale.value_or(0));
    return pixels ? std::optional<int>(int(*pixels)) : std::nullopt;
}

} // namespace images
