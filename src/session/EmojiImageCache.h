#pragma once

#include "model/CustomEmoji.h"

#include <QHash>
#include <QImage>
#include <QObject>

#include <QCoro/QCoroTask>

#include <list>
#include <memory>

// Custom emoji pictures, decoded once per emoji and size at the size they are
// drawn, and kept in memory, the least recently used let go beyond a count
// and a byte bound. Its maps live on the main thread, which runs its requests
// one at a time; downloads and decoding run elsewhere.
class EmojiImageCache final : public QObject {
    Q_OBJECT
public:
    static constexpr double kSmallUpTo = 24;
    static constexpr double kMediumUpTo = 48;
    // Pixels per point a picture is decoded for: screens up to this ratio
    // draw it sharp.
    static constexpr double kPixelsPerPoint = 3;
    // A picture that claims a longer side is refused undecoded.
    static constexpr int kMaxSourceSide = 4096;
    static constexpr qsizetype kCountLimit = 500;
    static constexpr qint64 kCostLimit = 32LL * 1024 * 1024;

    // Created on first use (main thread) and kept.
    static EmojiImageCache& shared();

    using QObject::QObject;
    ~EmojiImageCache() override;

    // The picture for drawing at `pointSize` (finite, positive), or a null
    // image. One download per key at a time, shared by every waiter; a
    // failure is not remembered.
    QCoro::Task<QImage> image(CustomEmoji emoji, double pointSize);
    // "<id>@<whole points>".
    static QString key(const CustomEmoji& emoji, double pointSize);
    static QString rendition(const CustomEmoji& emoji, double pointSize);

    // Plain GET of an http(s) address without the session token, whatever
    // the status, decoded to fit `maxPixels` a side; a null image for any
    // failure, another scheme or a picture beyond kMaxSourceSide.
    static QCoro::Task<QImage> download(QString address, int maxPixels);
    // The decoding step of download.
    static QImage decode(const QByteArray& bytes, int maxPixels);

    bool isCached(const QString& key) const { return m_index.contains(key); }
    qsizetype count() const { return m_index.size(); }
    qint64 totalCost() const { return m_totalCost; }

private:
    class Flight;
    struct Entry {
        QString key;
        QImage image;
        qint64 cost = 0;
    };
    void remember(const QString& key, const QImage& image);

    std::list<Entry> m_order; // most recent first
    QHash<QString, std::list<Entry>::iterator> m_index;
    qint64 m_totalCost = 0;
    QHash<QString, std::shared_ptr<Flight>> m_inflight;
};
