#pragma once

#include <QQuickImageProvider>

// image://customemoji/<key>: the custom emoji pictures that text views have
// fetched and redrawn to their size. The key is our own (the emoji id in hex
// and the size), so no server text ever reaches an address or the markup.
class CustomEmojiPictures final : public QQuickImageProvider {
public:
    static constexpr QLatin1StringView kName { "customemoji" };

    CustomEmojiPictures();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    static QString key(const QString& emojiId, int pointSize);
    static QString url(const QString& key);
    // Main thread; kept for the process, like the decoded pictures.
    static void insert(const QString& key, const QImage& image);
    static bool contains(const QString& key);
};
