#pragma once

#include "api/ConversationResults.h"

#include <QCoro/QCoroTask>

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

class ConversationService;

// The media gallery's first page of one conversation's pictures and
// videos, fetched once the gallery is first shown. Main thread only.
class MediaGalleryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // Empty unless the page failed.
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        // map of the attachment's fields, as the message rows carry it
        AttachmentRole = Qt::UserRole + 1,
        // text: the picture to show, the thumbnail where there is one
        ThumbnailRole,
        // bool
        IsVideoRole,
    };
    Q_ENUM(Role)

    explicit MediaGalleryModel(QObject* parent = nullptr);
    ~MediaGalleryModel() override;

    const QString& channelId() const { return m_channelId; }
    void setChannelId(const QString& id);
    bool isLoading() const { return m_isLoading; }
    const QString& loadError() const { return m_loadError; }
    int count() const { return int(m_items.size()); }

    // The first page, once per conversation.
    Q_INVOKABLE void load();
    QCoro::Task<void> fetch();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void channelIdChanged();
    void isLoadingChanged();
    void loadErrorChanged();
    void countChanged();

private:
    void setIsLoading(bool value);
    void setLoadError(const QString& text);

    QString m_channelId;
    QList<MediaGalleryItem> m_items;
    bool m_isLoading = false;
    bool m_requested = false;
    QString m_loadError;
    std::shared_ptr<ConversationService> m_service;
};
