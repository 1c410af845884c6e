#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

// Cut once from the decoded picture, so that no list row needs a layer.
enum class ImageMask { none, circle, roundedSquare };

struct ImageRequest {
    QUrl url;
    std::optional<int> pixelSize;
    ImageMask mask = ImageMask::none;
    // Corner radius of the rounded square as a fraction of its side.
    double cornerFraction = 0;

    QString key() const;
};

// Pictures by address and size: downloaded through the process's one
// network manager, decoded off the main thread, kept in a small memory
// cache. Main thread only.
class ImageCache final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMemoryCostKiB = 48 * 1024;

    static ImageCache& shared();

    std::optional<QImage> cached(const QString& key) const;
    // Starts a load unless one for the same key runs; `loaded` follows, with
    // a null image when it failed.
    void request(const ImageRequest& request);

    // Off the main thread: scaled so its longer side is at most the pixel
    // size, then cropped to a square and masked when a mask is asked for.
    static QImage decode(const QByteArray& bytes, std::optional<int> pixelSize, ImageMask mask, double cornerFraction);

    // Tests.
    void clear() { m_memory.clear(); }
    int fetchCount() const { return m_fetchCount; }

Q_SIGNALS:
    void loaded(const QString& key, const QImage& image);

private:
    explicit ImageCache(QObject* parent = nullptr);
    static QCoro::Task<void> fetch(QPointer<ImageCache> self, ImageRequest request);

    QCache<QString, QImage> m_memory;
    QSet<QString> m_inFlight;
    int m_fetchCount = 0;
};
