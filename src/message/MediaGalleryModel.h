#pragma once

#include "api/ConversationResults.h"

#include <QCoro/QCoroTask>

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class APIClient;
class ConversationService;

// How the gallery's grid fills a width: as many columns as fit at the
// smallest tile, each no wider than the largest, centred.
struct MediaGalleryGrid {
    Q_GADGET
    Q_PROPERTY(int columns MEMBER columns CONSTANT)
    Q_PROPERTY(double tileSide MEMBER tileSide CONSTANT)
    // The tiles and the gaps between them, without the outer padding.
    Q_PROPERTY(double contentWidth MEMBER contentWidth CONSTANT)
    Q_PROPERTY(double spacing MEMBER spacing CONSTANT)
    Q_PROPERTY(double padding MEMBER padding CONSTANT)

public:
    int columns = 1;
    double tileSide = 0;
    double contentWidth = 0;
    double spacing = 0;
    double padding = 0;

    friend bool operator==(const MediaGalleryGrid&, const MediaGalleryGrid&) = default;
};

// The gallery's pictures and videos of one conversation, newest first, a
// page at a time. Main thread only.
class MediaGalleryModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
    // The client its pages go through, handed in by the chat screen.
    Q_PROPERTY(QObject* client READ clientObject WRITE setClientObject NOTIFY clientChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY pagingChanged)
    // Text, or invalid when the server gave none.
    Q_PROPERTY(QVariant nextCursor READ nextCursorVariant NOTIFY pagingChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)

public:
    enum class Content { Loading, Empty, List };
    Q_ENUM(Content)

    enum Role {
        // map of the attachment's fields, as the message rows carry it
        AttachmentRole = Qt::UserRole + 1,
        AttachmentIdRole,
        // text: the thumbnail's address, else the attachment's; empty when neither forms a URL
        ImageUrlRole,
        IsVideoRole,
    };
    Q_ENUM(Role)

    static constexpr qint64 kPageSize = 50;
    static constexpr double kMinTile = 100;
    static constexpr double kMaxTile = 140;
    static constexpr double kSpacing = 2;
    static constexpr double kPadding = 2;

    // Loads nothing until it has a client.
    explicit MediaGalleryModel(QObject* parent = nullptr);
    ~MediaGalleryModel() override;

    void setClient(APIClient& client);
    QObject* clientObject() const;
    void setClientObject(QObject* client);

    const QString& channelId() const { return m_channelId; }
    // A new conversation starts over: its first page replaces the old list.
    void setChannelId(const QString& id);
    bool isLoading() const { return m_isLoading; }
    bool hasMore() const { return m_hasMore; }
    const std::optional<QString>& nextCursor() const { return m_nextCursor; }
    QVariant nextCursorVariant() const { return m_nextCursor ? QVariant(*m_nextCursor) : QVariant(); }
    int count() const { return int(m_items.size()); }
    Content content() const;
    const QList<MediaGalleryItem>& items() const { return m_items; }

    // Every showing: the first page, replacing what is listed.
    Q_INVOKABLE void loadInitial();
    // A tile came into view: the next page when it is the last and more are due.
    Q_INVOKABLE void loadMoreIfNeeded(const QString& attachmentId);
    QCoro::Task<void> runInitial();
    QCoro::Task<void> loadMore();

    // A first page in place of the list; a later page after it. An item
    // whose attachment is already listed is dropped.
    void replaceItems(QList<MediaGalleryItem> items);
    void appendItems(QList<MediaGalleryItem> items);

    static MediaGalleryGrid grid(double width);
    Q_INVOKABLE MediaGalleryGrid gridFor(double width) const { return grid(width); }
    // The picture a tile shows: the thumbnail, else the attachment itself.
    static QString tileImageUrl(const Attachment& attachment);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override { }
    void componentComplete() override;

Q_SIGNALS:
    void clientChanged();
    void channelIdChanged();
    void isLoadingChanged();
    void pagingChanged();
    void countChanged();
    void contentChanged();

private:
    void setIsLoading(bool value);
    void setPaging(std::optional<QString> cursor, bool hasMore);

    QString m_channelId;
    QList<MediaGalleryItem> m_items;
    // The listed attachment ids, so that a repeated one is dropped.
    QSet<QString> m_ids;
    bool m_isLoading = false;
    bool m_hasMore = false;
    // Set once QML has built it: a later change of conversation loads at once.
    bool m_complete = false;
    std::optional<QString> m_nextCursor;
    // Bumped by a change of conversation: a page of the old one is dropped.
    quint64 m_generation = 0;
    QPointer<APIClient> m_client;
    std::shared_ptr<ConversationService> m_service;
    bool m_loadWaiting = false;
};
