/*
 * Puts a message's text or picture on the clipboard. Text goes straight there, while an attached
 * image is first picked, its address checked, downloaded and decoded. Both image paths, the
 * download and the one given bytes directly, meet in writeImage(), which chooses the formats to
 * offer. Each write hands over one complete QMimeData, so a copy that stops early leaves the
 * clipboard as it was.
 */
#include "chat/MessageClipboard.h"

#include "api/HttpSession.h"
#include "platform/Clipboard.h"

#include <QCoro/QCoroFuture>
#include <QCoroNetworkReply>

#include <QImage>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <memory>
#include <utility>

namespace {

QImage decoded(const QByteArray& data)
{
    // Bytes that do not decode leave the picture null, which writeImage() takes as its cue to fall
    // back on the raw data.
    QImage picture;
    picture.loadFromData(data);
    return picture;
}

} // namespace

MessageClipboard::MessageClipboard(Clipboard& clipboard)
    : m_clipboard(&clipboard)
{
}

void MessageClipboard::copyMessageText(const Message& message) const
{
    auto item = std::make_unique<QMimeData>();
    item->setText(message.content);
    m_clipboard->setMimeData(std::move(item));
}

QString MessageClipboard::clipboardTypeForMIME(const QString& mimeType)
{
    // The keys are lower case because the input is lowered before the search. The table also
    // settles aliases: image/JPG becomes image/jpg and goes out as image/jpeg.
    static const std::array<std::pair<QLatin1StringView, QLatin1StringView>, 9> kTable { {
        { QLatin1StringView("image/png"), QLatin1StringView("image/png") },
        { QLatin1StringView("image/jpeg"), QLatin1StringView("image/jpeg") },
        { QLatin1StringView("image/jpg"), QLatin1StringView("image/jpeg") },
        { QLatin1StringView("image/gif"), QLatin1StringView("image/gif") },
        { QLatin1StringView("image/webp"), QLatin1StringView("image/webp") },
        { QLatin1StringView("image/heic"), QLatin1StringView("image/heic") },
        { QLatin1StringView("image/heif"), QLatin1StringView("image/heif") },
        { QLatin1StringView("image/tiff"), QLatin1StringView("image/tiff") },
        { QLatin1StringView("image/bmp"), QLatin1StringView("image/bmp") },
    } };
    const QString lowered = mimeType.toLower();
    for (const auto& [from, to] : kTable) {
        if (lowered == from)
            return QString(to);
    }
    // A server's made-up type would tell a pasting application nothing.
    return QStringLiteral("application/octet-stream");
}

std::optional<Attachment> MessageClipboard::firstCopyableImage(const Message& message)
{
    if (!message.attachments)
        return std::nullopt;
    for (const Attachment& a : *message.attachments) {
        if (a.type == AttachmentType::image && !a.url.isEmpty())
            return a;
    }
    return std::nullopt;
}

// A relative address has no scheme and fails here, as do file and data addresses.
bool MessageClipboard::isFetchable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https"))
        && !url.host().isEmpty();
}

// The message is taken by value so that the coroutine's frame owns it across every suspension.
QCoro::Task<void> MessageClipboard::copyImageAttachments(Message message) const
{
    const std::optional<Attachment> image = firstCopyableImage(message);
    if (!image)
        co_return;
    // Strict parsing makes a malformed address invalid instead of repairing it, and isFetchable()
    // then turns it down.
    const QUrl url(image->url, QUrl::StrictMode);
    if (!isFetchable(url))
        co_return;
    // Not this object: the screen may close while the picture downloads.
    Clipboard* const clipboard = m_clipboard;
    const QString mimeType = image->mimeType;

    QNetworkRequest request(url);
    // The address may be our server's: the session cookie stays home.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(kImageFetchTimeoutMs);
    // The coroutine may resume from within the reply's own finished signal, where a direct delete
    // would be unsafe; deleteLater() covers every way out.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(HttpSession::manager().get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    // With no HTTP answer, as after a timeout or a failed connection, the attribute is missing and
    // reads as 0, which the range check below rejects.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    // An error page or an empty reply would replace what the user had.
    if (status < 200 || status > 299 || body.isEmpty())
        co_return;
    // A camera's picture takes a while to decode: not on the main thread.
    const QImage picture = co_await QtConcurrent::run(decoded, body);
    writeImage(*clipboard, body, mimeType, picture);
}

void MessageClipboard::copyImage(const QByteArray& data, const QString& mimeType) const
{
    // Decodes on the calling thread, unlike the download path, so a large picture holds the caller
    // up.
    writeImage(*m_clipboard, data, mimeType, decoded(data));
}

void MessageClipboard::writeImage(Clipboard& clipboard, const QByteArray& data, const QString& mimeType,
                                  const QImage& picture)
{
    const QString lowered = mimeType.toLower();
    auto item = std::make_unique<QMimeData>();
    if (lowered == QLatin1StringView("image/gif")) {
        // The animation survives for those that read GIF; others get a still.
        item->setData(QStringLiteral("image/gif"), data);
        if (!picture.isNull())
            item->setImageData(picture);
    } else if (!picture.isNull()) {
        item->setImageData(picture);
    } else {
        // Only undecodable data other than GIF gets here: such bytes marked image/jpg go under
        // image/jpeg, those of a type outside the table under application/octet-stream.
        item->setData(clipboardTypeForMIME(lowered), data);
    }
    clipboard.setMimeData(std::move(item));
}
