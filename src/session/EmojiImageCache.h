#pragma once

#include "model/CustomEmoji.h"

#include <QHash>
#include <QImage>
#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>

// Custom emoji pictures, decoded once per emoji and size and kept in memory
// for the process. Its maps live on the main thread, which runs its requests
// one at a time; downloads and decoding run elsewhere.
class EmojiImageCache final : public QObject {
    Q_OBJECT
public:
    static constexpr double kSmallUpTo = 24;
    static constexpr double kMediumUpTo = 48;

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
    // the status; a null image for any failure or another scheme.
    static QCoro::Task<QImage> download(QString address);

    bool isCached(const QString& key) const { return m_cache.contains(key); }

private:
    class Flight;
    QHash<QString, QImage> m_cache;
    QHash<QString, std::shared_ptr<Flight>> m_inflight;
};
