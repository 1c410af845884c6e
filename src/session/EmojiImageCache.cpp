/*
 * Serves custom emoji pictures from memory, or downloads and decodes them when missing. A request
 * looks in the index first, then joins a running download of the same key, and only then starts
 * its own. The bytes are decoded on a pool thread, and the result is remembered and handed to the
 * waiters back on the main thread. The recency list, the index and the cost total describe the
 * same entries and must change together.
 */
#include "EmojiImageCache.h"

#include "api/HttpSession.h"
#include "platform/ThreadHandover.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThreadPool>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <vector>

// One running download and what it ended with, for everyone who waits.
// Waiters resume on a later turn of the event loop, never inside the
// request that finishes the download.
class EmojiImageCache::Flight {
public:
    QImage image;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void finish(QImage result)
    {
        // Picture and flag are set before anyone is woken: waiters read `image` themselves, and a
        // Wait made later sees `done` and does not suspend.
        image = std::move(result);
        done = true;
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    // Holds only a reference, so whoever awaits it must keep the Flight alive across the
    // suspension.
    struct Wait {
        Flight& flight;
        bool await_ready() const noexcept { return flight.done; }
        void await_suspend(std::coroutine_handle<> waiter) { flight.waiters.push_back(waiter); }
        void await_resume() const noexcept { }
    };
};

namespace {

// Decodes on the shared pool and resumes the waiter on the main thread.
struct Decode {
    QByteArray bytes {};
    int maxPixels = 0;
    QImage result {};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        // The pool job writes into this object, which stays in place because the awaiting
        // coroutine is suspended until the posted resume. `result` is written before that post.
        ThreadHandover::startPooled(QThreadPool::globalInstance(), [this, waiter] {
            result = EmojiImageCache::decode(bytes, maxPixels);
            ThreadHandover::postQueued(QCoreApplication::instance(), [waiter] { waiter.resume(); });
        });
    }
    QImage await_resume() { return std::move(result); }
};

} // namespace

EmojiImageCache& EmojiImageCache::shared()
{
    // Never deleted, so no destructor runs while the process shuts down.
    static EmojiImageCache* cache = new EmojiImageCache;
    return *cache;
}

EmojiImageCache::~EmojiImageCache() = default;

QString EmojiImageCache::key(const CustomEmoji& emoji, double pointSize)
{
    return emoji.id + QLatin1Char('@') + QString::number(qint64(std::trunc(pointSize)));
}

QString EmojiImageCache::rendition(const CustomEmoji& emoji, double pointSize)
{
    if (pointSize <= kSmallUpTo)
        return emoji.urls.sm;
    return pointSize <= kMediumUpTo ? emoji.urls.md : emoji.urls.lg;
}

QCoro::Task<QImage> EmojiImageCache::image(CustomEmoji emoji, double pointSize)
{
    const QString k = key(emoji, pointSize);
    if (const auto hit = m_index.constFind(k); hit != m_index.cend()) {
        // splice moves the node without invalidating the iterator that m_index holds.
        m_order.splice(m_order.begin(), m_order, *hit);
        co_return (*hit)->image;
    }
    if (const auto running = m_inflight.constFind(k); running != m_inflight.cend()) {
        // A copy of the pointer: the starter removes the map entry before it wakes the waiters.
        const std::shared_ptr<Flight> flight = *running;
        Flight::Wait wait { *flight };
        co_await wait;
        co_return QImage(flight->image);
    }
    const QPointer<EmojiImageCache> self(this);
    const auto flight = std::make_shared<Flight>();
    // Registered before the first suspension, so a second request for this key joins the flight
    // instead of downloading again.
    m_inflight.insert(k, flight);
    // 20 points give 60 pixels; the clamp keeps the bound between 3 and 1536.
    const int maxPixels = int(std::ceil(std::clamp(pointSize, 1.0, 512.0) * kPixelsPerPoint));
    const QImage result = co_await download(rendition(emoji, pointSize), maxPixels);
    // The cache may be gone after the download. The flight is finished even then, or its waiters
    // would stay suspended.
    if (self) {
        m_inflight.remove(k);
        if (!result.isNull())
            remember(k, result);
    }
    flight->finish(result);
    co_return QImage(result);
}

void EmojiImageCache::remember(const QString& key, const QImage& image)
{
    const qint64 cost = std::max<qint64>(1, image.sizeInBytes());
    // A picture over the whole budget would push out every other entry and still not fit.
    if (cost > kCostLimit)
        return;
    // The key is not in the list yet: image() starts a download only for a key neither cached nor
    // in flight.
    m_order.push_front({ key, image, cost });
    m_index.insert(key, m_order.begin());
    m_totalCost += cost;
    while (qsizetype(m_order.size()) > kCountLimit || m_totalCost > kCostLimit) {
        m_totalCost -= m_order.back().cost;
        // The index entry goes first, since the key is read from the node that pop_back destroys.
        m_index.remove(m_order.back().key);
        m_order.pop_back();
    }
}

QImage EmojiImageCache::decode(const QByteArray& bytes, int maxPixels)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Asks for the dimensions before any pixels are decoded. Both bounds are the same for width
    // and height, so a rotation by the auto transform cannot break them.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxSourceSide || size.height() > kMaxSourceSide)
        return QImage();
    // Formats that can (JPEG) decode straight at the smaller size; the others
    // are scaled by the reader.
    if (maxPixels > 0 && std::max(size.width(), size.height()) > maxPixels)
        reader.setScaledSize(size.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio).expandedTo({ 1, 1 }));
    return reader.read();
}

QCoro::Task<QImage> EmojiImageCache::download(QString address, int maxPixels)
{
    const QUrl url(address, QUrl::StrictMode);
    // Registry addresses are server text: file: or qrc: would read local files.
    if (!url.isValid() || (url.scheme() != QLatin1StringView("http") && url.scheme() != QLatin1StringView("https"))
        || url.host().isEmpty())
        co_return QImage();
    QNetworkRequest request(url);
    // Cookies are neither stored from this reply nor sent with the request.
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    // Released through deleteLater on each way out, as a reply must not be deleted directly while
    // its signals may still be running.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(HttpSession::manager().get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    // An error page has a status and simply fails to decode below.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_return QImage();
    Decode decode { reply->readAll(), maxPixels, {} };
    co_return co_await decode;
}
