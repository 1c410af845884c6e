/*
 * Works out how large an attachment's tile is, what it shows and in which colours. Sizes derive
 * from the width offered: a lone attachment follows its aspect ratio up to a height cap, while
 * grid tiles are squares, two to a row. The static functions work on plain values; the member
 * overloads unpack a QML value first and, for the tile's kind, ask the engine's thumbnail
 * provider.
 */
#include "MessageAttachmentsLayout.h"

#include "model/QmlValue.h"
#include "ui/images/ImageLoadController.h"

#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QUrl>

#include <algorithm>

namespace {

// A missing or null value must not pass for a size of 0, so it becomes nullopt; a real 0 is kept.
std::optional<qint64> dimension(const QVariant& value)
{
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    return value.isValid() && !value.isNull() && ok ? std::optional(n) : std::nullopt;
}

constexpr QLatin1StringView kThumbnailProvider { "local-thumbnail" };

} // namespace

double MessageAttachmentsLayout::displayWidth(double maxWidth) { return std::min(maxWidth - kInset, kWidestDisplay); }

AttachmentTileSize MessageAttachmentsLayout::singleTile(double maxWidth, std::optional<qint64> width,
                                                        std::optional<qint64> height)
{
    const double w = displayWidth(maxWidth);
    // Without both dimensions the height stays open, marked by -1 and false, and the QSizeF uses
    // the cap instead.
    if (!width || !height)
        return { w, -1, false, QSizeF(w, kMaxSingleHeight), kSingleRadius };
    // A height below 1 takes the fallback aspect, which avoids dividing by zero. An image of 4000
    // by 2000 has aspect 2 and gets half its tile's width as height, if the cap allows.
    const double aspect = *height >= 1 ? double(*width) / double(*height) : kFallbackAspect;
    // A width of 0 makes the aspect 0: the full height.
    const double h = aspect > 0 ? std::min(w / aspect, kMaxSingleHeight) : kMaxSingleHeight;
    return { w, h, true, QSizeF(w, h), kSingleRadius };
}

AttachmentTileSize MessageAttachmentsLayout::gridTile(double maxWidth)
{
    // Two squares and the gap between them fill the display width exactly.
    const double s = (displayWidth(maxWidth) - kGridSpacing) / 2;
    return { s, s, true, QSizeF(s, s), kGridRadius };
}

AttachmentTileSize MessageAttachmentsLayout::singleTile(double maxWidth, const QVariant& value) const
{
    const QVariantMap attachment = qmlFields(value);
    return singleTile(maxWidth, dimension(attachment.value(QStringLiteral("width"))),
                      dimension(attachment.value(QStringLiteral("height"))));
}

AttachmentTile MessageAttachmentsLayout::tile(const QVariantMap& attachment, bool hasLocalThumbnail)
{
    const auto usable = [&](const char* key) {
        const QString text = attachment.value(QString::fromLatin1(key)).toString();
        // Only web addresses load; anything else counts as absent.
        return !text.isEmpty() && ImageLoadController::isFetchable(QUrl(text)) ? text : QString();
    };
    // A video stays a video even without a usable thumbnail; its address is then empty.
    if (attachment.value(QStringLiteral("type")).toString() == u"VIDEO")
        return { AttachmentTile::Video, usable("thumbnailUrl") };
    if (const QString url = usable("url"); !url.isEmpty())
        return { AttachmentTile::RemoteImage, url };
    if (hasLocalThumbnail)
        return { AttachmentTile::LocalThumbnail,
                 localThumbnailSource(attachment.value(QStringLiteral("id")).toString()) };
    return { AttachmentTile::Uploading, QString() };
}

QString MessageAttachmentsLayout::localThumbnailSource(const QString& attachmentId)
{
    // Encoding keeps an id with a slash or a space in one piece within the address.
    return QStringLiteral("image://") + kThumbnailProvider + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(attachmentId));
}

bool MessageAttachmentsLayout::hasLocalThumbnail(QQmlEngine* engine, const QString& attachmentId)
{
    if (!engine || attachmentId.isEmpty())
        return false;
    auto* provider = dynamic_cast<QQuickImageProvider*>(engine->imageProvider(kThumbnailProvider));
    QSize size;
    // The provider is asked for the image itself, under the same encoded id that
    // localThumbnailSource writes; a null image means there is none.
    return provider
        && !provider->requestImage(QString::fromLatin1(QUrl::toPercentEncoding(attachmentId)), &size, QSize()).isNull();
}

AttachmentTile MessageAttachmentsLayout::tileFor(const QVariant& value) const
{
    const QVariantMap attachment = qmlFields(value);
    // An object that QML did not create has no engine, which counts as no thumbnail.
    return tile(attachment, hasLocalThumbnail(qmlEngine(this), attachment.value(QStringLiteral("id")).toString()));
}

AttachmentColors MessageAttachmentsLayout::colors(bool isFromCurrentUser, const QColor& controlBackground,
                                                  const QColor& secondaryLabel)
{
    const auto tint = [](QColor c, double alpha) {
        // Scales the colour's own alpha rather than replacing it: 0.5 tinted by 0.5 gives 0.25.
        c.setAlphaF(float(c.alphaF() * alpha));
        return c;
    };
    const QColor white(Qt::white);
    // The user's own messages use shades of white and ignore both colours passed in.
    if (isFromCurrentUser)
        return { tint(white, 0.08), tint(white, 0.5), tint(white, 0.4), tint(white, 0.1), tint(white, 0.4) };
    return { tint(controlBackground, 0.5), secondaryLabel, secondaryLabel, controlBackground, secondaryLabel };
}
