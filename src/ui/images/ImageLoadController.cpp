#include "ImageLoadController.h"

#include "ImageAddress.h"
#include "api/HttpSession.h"
#include "platform/ThreadHandover.h"

#include <QCoro/QCoroFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <cmath>

namespace {

QString keyText(const ImageLoadController::TaskKey& key) { return ImageCache::cacheKey(key.url, key.pixels); }

} // namespace

// Waits for a download's end, on a later turn than its finished signal (a
// load never runs inside the network layer's emission), or until the
// controller goes.
struct ImageLoadController::TransferDone {
    ImageLoadController* owner;
    QNetworkReply* reply;

    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        owner->m_transfers.insert(reply, waiter);
        QObject::connect(
            reply, &QNetworkReply::finished, owner, [owner = owner, reply = reply] { owner->transferDone(reply); },
            Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

std::optional<qint64> ImageLoadController::targetPixels(QSizeF targetSize, qreal scale)
{
    const qreal w = targetSize.width(), h = targetSize.height();
    if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0))
        return std::nullopt;
    const qreal s = scale > 0 && std::isfinite(scale) ? scale : kDefaultScale;
    const double length = std::ceil(std::max(w, h) * s * kHeadroom);
    for (const qint64 n : ImageCache::kThumbnailLengths) {
        if (double(n) >= length)
            return n;
    }
    return std::nullopt;
}

bool ImageLoadController::isFetchable(const QUrl& url) { return images::isFetchable(url); }

ImageLoadController::ImageLoadController(QObject* parent)
    : ImageLoadController(ImageCache::shared(), HttpSession::manager(), parent)
{
}

ImageLoadController::ImageLoadController(ImageCache& cache, QNetworkAccessManager& network, QObject* parent)
    : QObject(parent)
    , m_cache(cache)
    , m_network(network)
{
}

ImageLoadController::~ImageLoadController()
{
    // The reply goes at once: the cancelled request's own error still reaches
    // it later, and the network layer warns about a second error. Its finished
    // signal would come on a later turn, to nobody: the loads are resumed here
    // and end on m_destroying without touching their replies.
    m_destroying = true;
    const QHash<QNetworkReply*, std::coroutine_handle<>> transfers = std::exchange(m_transfers, {});
    for (auto it = transfers.cbegin(); it != transfers.cend(); ++it) {
        QObject::disconnect(it.key(), nullptr, this, nullptr);
        it.key()->abort();
        delete it.key();
    }
    for (const std::coroutine_handle<> waiter : transfers)
        waiter.resume();
}

void ImageLoadController::transferDone(QNetworkReply* reply)
{
    if (const std::coroutine_handle<> waiter = m_transfers.take(reply))
        waiter.resume();
}

bool ImageLoadController::isLoading(const TaskKey& key) const { return m_loadingKeys.contains(keyText(key)); }

void ImageLoadController::setRequest(const QUrl& url, QSizeF targetSize, qreal scale)
{
    TaskKey key { url, targetPixels(targetSize, scale) };
    if (key == m_key && m_status != Status::Null)
        return;
    if (key.url != m_key.url) {
        m_loaded.reset();
        m_failedKey.reset();
    }
    m_key = std::move(key);
    evaluate();
}

void ImageLoadController::setOnScreen(bool onScreen)
{
    if (onScreen == m_onScreen)
        return;
    m_onScreen = onScreen;
    // Coming on screen again is the one retry of a failed load.
    if (onScreen)
        m_failedKey.reset();
    evaluate();
}

void ImageLoadController::evaluate()
{
    if (!isFetchable(m_key.url)) {
        setShown(std::nullopt);
        setStatus(Status::Null);
        return;
    }
    if (auto hit = m_cache.memory().object(keyText(m_key))) {
        setShown(std::move(hit));
        setStatus(Status::Ready);
        return;
    }
    if (m_loaded) {
        setShown(m_loaded);
        setStatus(Status::Ready);
        return;
    }
    setShown(std::nullopt);
    if (m_failedKey == m_key) {
        setStatus(Status::Failed);
        return;
    }
    setStatus(Status::Loading);
    if (m_onScreen && !isLoading(m_key))
        load(m_key);
}

QCoro::Task<> ImageLoadController::load(TaskKey key)
{
    QPointer self(this);
    const QString text = keyText(key);
    m_loadingKeys.insert(text);
    ImageCache* cache = &m_cache;

    // Futures named first: GCC 12 destroys temporaries inside co_await twice.
    QFuture<std::optional<CachedImage>> lookup
        = ThreadHandover::runConcurrent([cache, key] { return cache->cachedImage(key.url, key.pixels); });
    auto onDisk = co_await lookup;
    if (!self || m_destroying)
        co_return;
    if (onDisk) {
        finish(key, std::move(onDisk));
        co_return;
    }

    // A plain GET: the shared cookie store, no bearer token, and whatever
    // body comes back is handed on.
    QNetworkRequest request(key.url);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = m_network.get(request);
    TransferDone transfer { this, reply };
    co_await transfer;
    // Ended by the destructor: the reply is gone already.
    if (m_destroying)
        co_return;
    reply->deleteLater();
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        finish(key, std::nullopt);
        co_return;
    }
    const QByteArray bytes = reply->readAll();
    QFuture<std::optional<CachedImage>> storing
        = ThreadHandover::runConcurrent([cache, bytes, key] { return cache->store(bytes, key.url, key.pixels); });
    auto stored = co_await storing;
    if (!self || m_destroying)
        co_return;
    finish(key, std::move(stored));
}

void ImageLoadController::finish(const TaskKey& key, std::optional<CachedImage> image)
{
    m_loadingKeys.remove(keyText(key));
    // A load for an address or size no longer asked for has cached its
    // result; only the current one is shown.
    if (key != m_key)
        return;
    if (!image) {
        m_failedKey = key;
        setStatus(Status::Failed);
        return;
    }
    m_loaded = image;
    setShown(std::move(image));
    setStatus(Status::Ready);
}

void ImageLoadController::setShown(std::optional<CachedImage> image)
{
    const bool same = (!image && !m_shown)
        || (image && m_shown && image->image.cacheKey() == m_shown->image.cacheKey()
            && image->animatedData.constData() == m_shown->animatedData.constData());
    m_shown = std::move(image);
    if (!same)
        Q_EMIT imageChanged();
}

void ImageLoadController::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}
