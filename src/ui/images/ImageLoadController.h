#pragma once

#include "ImageCache.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSizeF>
#include <QUrl>

#include <coroutine>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// What one picture view shows and loads, without a window: a memory hit at
// once, else the placeholder and a load (disk, then download, then store)
// while the view is on screen. Main thread.
class ImageLoadController final : public QObject {
    Q_OBJECT

public:
    enum class Status { Null, Loading, Ready, Failed };
    Q_ENUM(Status)

    // The identity of a load: the address and the pixel length asked for.
    struct TaskKey {
        QUrl url;
        std::optional<qint64> pixels;
        friend bool operator==(const TaskKey&, const TaskKey&) = default;
    };

    // The cache's pixel length for a view of `targetSize` points: snapped to
    // the thumbnail lengths with a quarter of headroom; none (full size) when
    // a side is not a positive finite number or the length is beyond the
    // largest thumbnail. A scale of 0 counts as 2.
    static std::optional<qint64> targetPixels(QSizeF targetSize, qreal scale);
    static constexpr double kHeadroom = 1.25;
    static constexpr qreal kDefaultScale = 2.0;
    static constexpr int kTransferTimeoutMs = 60'000;

    // Only these schemes are ever fetched: a picture address from the server
    // must not read local files or resources.
    static bool isFetchable(const QUrl& url);

    explicit ImageLoadController(QObject* parent = nullptr);
    ImageLoadController(ImageCache& cache, QNetworkAccessManager& network, QObject* parent = nullptr);
    ~ImageLoadController() override;

    // The view's inputs; each change looks the memory up again at once.
    void setRequest(const QUrl& url, QSizeF targetSize, qreal scale);
    // Loads run only while the view is on screen.
    void setOnScreen(bool onScreen);

    TaskKey key() const { return m_key; }
    // The picture to draw, if any; otherwise the placeholder shows.
    const std::optional<CachedImage>& image() const { return m_shown; }
    Status status() const { return m_status; }
    bool isLoading(const TaskKey& key) const;

Q_SIGNALS:
    void imageChanged();
    void statusChanged();

private:
    void evaluate();
    void setShown(std::optional<CachedImage> image);
    void setStatus(Status status);
    QCoro::Task<> load(TaskKey key);
    void finish(const TaskKey& key, std::optional<CachedImage> image);
    struct TransferDone;
    void transferDone(QNetworkReply* reply);

    ImageCache& m_cache;
    QNetworkAccessManager& m_network;
    TaskKey m_key;
    bool m_onScreen = false;
    bool m_destroying = false;
    // The last load's picture of the current address, kept across lookups.
    std::optional<CachedImage> m_loaded;
    std::optional<CachedImage> m_shown;
    Status m_status = Status::Null;
    QSet<QString> m_loadingKeys;
    // The key whose last load failed: not retried until the view comes on
    // screen again.
    std::optional<TaskKey> m_failedKey;
    // Each download in flight and the load waiting on it: the destructor
    // aborts the download and ends the load, so no frame outlives the view.
    QHash<QNetworkReply*, std::coroutine_handle<>> m_transfers;
};
