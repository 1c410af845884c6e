#pragma once

#include <QQuickImageProvider>

// image://local-thumbnail/<attachment id, percent-encoded>: the local
// thumbnail of an attachment just sent, from the chat's shared thumbnail
// cache, until the server's copy of the message brings its own address. An
// unknown id gives a null image.
class LocalThumbnailProvider final : public QQuickImageProvider {
public:
    static constexpr QLatin1StringView kName { "local-thumbnail" };

    LocalThumbnailProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The address of an attachment's local thumbnail.
    static QString urlFor(const QString& attachmentId);
};
