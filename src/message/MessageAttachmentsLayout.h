#pragma once

#include <QColor>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;

// One tile's size: framed `frame` (a height of -1 leaves it to the content,
// at most kMaxSingleHeight), its picture built for `content`.
struct AttachmentTileSize {
    Q_GADGET
    Q_PROPERTY(double width MEMBER width CONSTANT)
    Q_PROPERTY(double height MEMBER height CONSTANT)
    Q_PROPERTY(bool hasFixedHeight MEMBER hasFixedHeight CONSTANT)
    Q_PROPERTY(QSizeF content MEMBER content CONSTANT)
    Q_PROPERTY(double radius MEMBER radius CONSTANT)

public:
    double width = 0;
    double height = 0;
    bool hasFixedHeight = true;
    QSizeF content;
    double radius = 0;

    friend bool operator==(const AttachmentTileSize&, const AttachmentTileSize&) = default;
};

// What a tile shows, and of which address.
struct AttachmentTile {
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind CONSTANT)
    Q_PROPERTY(QString source MEMBER source CONSTANT)
    Q_PROPERTY(bool isRemoteImage READ isRemoteImage CONSTANT)
    Q_PROPERTY(bool isLocalThumbnail READ isLocalThumbnail CONSTANT)
    Q_PROPERTY(bool isUploading READ isUploading CONSTANT)
    Q_PROPERTY(bool isVideo READ isVideo CONSTANT)

public:
    enum Kind {
        // The address through the image cache, "Loading..." until it comes.
        RemoteImage,
        // A message still being sent: its local thumbnail with the upload badge.
        LocalThumbnail,
        // Still being sent and no thumbnail: the "Uploading..." strip.
        Uploading,
        // The poster (when `source` is set) or the placeholder, under the play badge.
        Video,
    };
    Q_ENUM(Kind)

    Kind kind = Uploading;
    QString source;

    bool isRemoteImage() const { return kind == RemoteImage; }
    bool isLocalThumbnail() const { return kind == LocalThumbnail; }
    bool isUploading() const { return kind == Uploading; }
    bool isVideo() const { return kind == Video; }

    friend bool operator==(const AttachmentTile&, const AttachmentTile&) = default;
};

// The tints of the placeholders: light overlays on the coloured own bubble.
struct AttachmentColors {
    Q_GADGET
    Q_PROPERTY(QColor stripBackground MEMBER stripBackground CONSTANT)
    Q_PROPERTY(QColor stripIcon MEMBER stripIcon CONSTANT)
    Q_PROPERTY(QColor stripLabel MEMBER stripLabel CONSTANT)
    Q_PROPERTY(QColor videoFill MEMBER videoFill CONSTANT)
    Q_PROPERTY(QColor videoIcon MEMBER videoIcon CONSTANT)

public:
    QColor stripBackground, stripIcon, stripLabel, videoFill, videoIcon;
};

// The sizes and choices of a message's attachments view.
class MessageAttachmentsLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr double kWidestDisplay = 260;
    static constexpr double kInset = 8;
    static constexpr double kMaxSingleHeight = 220;
    static constexpr double kFallbackAspect = 4.0 / 3.0;
    static constexpr double kSingleRadius = 8;
    static constexpr double kGridSpacing = 4;
    static constexpr double kGridRadius = 6;

    static double displayWidth(double maxWidth);
    static AttachmentTileSize singleTile(double maxWidth, std::optional<qint64> width, std::optional<qint64> height);
    static AttachmentTileSize gridTile(double maxWidth);
    // `hasLocalThumbnail` answers whether the thumbnail map holds the id.
    static AttachmentTile tile(const QVariantMap& attachment, bool hasLocalThumbnail);
    static AttachmentColors colors(bool isFromCurrentUser, const QColor& controlBackground,
                                   const QColor& secondaryLabel);

    // The attachment maps of the chat list's role.
    Q_INVOKABLE AttachmentTileSize singleTile(double maxWidth, const QVariant& attachment) const;
    Q_INVOKABLE AttachmentTileSize gridTileSize(double maxWidth) const { return gridTile(maxWidth); }
    Q_INVOKABLE double displayWidthFor(double maxWidth) const { return displayWidth(maxWidth); }
    // Asks the engine's "local-thumbnail" image provider whether it holds
    // the attachment's picture.
    Q_INVOKABLE AttachmentTile tileFor(const QVariant& attachment) const;
    Q_INVOKABLE AttachmentColors colorsFor(bool isFromCurrentUser, const QColor& controlBackground,
                                           const QColor& secondaryLabel) const
    {
        return colors(isFromCurrentUser, controlBackground, secondaryLabel);
    }
    static QString localThumbnailSource(const QString& attachmentId);
    // Whether the engine's "local-thumbnail" provider holds the attachment's picture.
    static bool hasLocalThumbnail(QQmlEngine* engine, const QString& attachmentId);
};
