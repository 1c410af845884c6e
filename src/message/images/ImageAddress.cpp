/*
 * Decides whether an address may be fetched and how many pixels a picture of a given size needs.
 */
#include "message/images/ImageAddress.h"

#include <cmath>

namespace images {

std::optional<QUrl> fetchableUrl(const std::optional<QString>& address)
{
    if (!address || address->isEmpty())
        return std::nullopt;
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    return url;
}

std::optional<int> targetPixelSize(double points, std::optional<double> scale)
{
    // Written as a negation so that NaN is refused along with zero and negatives.
    if (!(points > 0))
        return std::nullopt;
    const double wanted = std::ceil(points * scale.value_or(2.0) * 1.25);
    // Rounding up to a few steps lets similar sizes share one cached picture. At the default scale
    // 40 points give 100 and so 128, while 103 points give 258 and so 512. Above 2048 there is no
    // limit on the size.
    for (const int bucket : { 128, 256, 512, 1024, 2048 }) {
        if (wanted <= bucket)
            return bucket;
    }
    return std::nullopt;
}

} // namespace images
