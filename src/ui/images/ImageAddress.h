#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace images {

// The address a picture may be fetched from: http or https only, so that a
// server-sent `file:` or `data:` text never makes us read anything local.
// Anything else (absent, empty, unparsable) is no picture.
std::optional<QUrl> fetchableUrl(const std::optional<QString>& address);
// Inline, so that the video player's plugin shares the rule without linking
// the image cache.
inline bool isFetchable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

// Pixel size of the longer side to decode at: points × scale × 1.25, raised
// to the smallest bucket of 128…2048 that holds it. None means full size
// (no positive size, or beyond the largest bucket). No scale means 2.
std::optional<int> targetPixelSize(double points, std::optional<double> scale = std::nullopt);

} // namespace images
