#include "MediaGalleryModel.h"

#include "api/ConversationService.h"
#include "message/AttachmentMap.h"
#include "model/ClientError.h"
#include "model/Log.h"

namespace {

void log(const QString& text) { Log::line(QLatin1StringView("[MediaGallery]"), text); }

} // namespace

MediaGalleryModel::MediaGalleryModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_service(std::make_shared<ConversationService>())
{
}

MediaGalleryModel::~MediaGalleryModel() = default;

void MediaGalleryModel::setChannelId(const QString& id)
{
    if (m_channelId == id)
        return;
    m_channelId = id;
    m_requested = false;
    if (!m_items.isEmpty()) {
        beginRemoveRows({}, 0, int(m_items.size()) - 1);
        m_items.clear();
        endRemoveRows();
        Q_EMIT countChanged();
    }
    Q_EMIT channelIdChanged();
}

void MediaGalleryModel::load()
{
    if (m_requested || m_channelId.isEmpty())
        return;
    m_requested = true;
    fetch();
}

QCoro::Task<void> MediaGalleryModel::fetch()
{
    const QPointer<MediaGalleryModel> self(this);
    const QString channelId = m_channelId;
    const std::shared_ptr<ConversationService> service = m_service;
    setIsLoading(true);
    setLoadError(QString());
    ConversationService::MediaPage page;
    QString failure;
    try {
        page = co_await service->fetchMedia(channelId);
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!self || channelId != m_channelId)
        co_return;
    setIsLoading(false);
    if (!failure.isEmpty()) {
        log(QStringLiteral("Failed to load media for channel ") + channelId + QStringLiteral(": ") + failure);
        setLoadError(QStringLiteral("Failed to load media"));
        m_requested = false;
        co_return;
    }
    if (page.items.isEmpty())
        co_return;
    beginInsertRows({}, 0, int(page.items.size()) - 1);
    m_items = std::move(page.items);
    endInsertRows();
    Q_EMIT countChanged();
}

int MediaGalleryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_items.size()); }

QVariant MediaGalleryModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Attachment& a = m_items.at(index.row()).attachment;
    switch (role) {
    case AttachmentRole:
        return attachmentMap(a);
    case ThumbnailRole:
        return a.thumbnailUrl.value_or(a.type == AttachmentType::image ? a.url : QString());
    case IsVideoRole:
        return a.type == AttachmentType::video;
    default:
        return {};
    }
}

QHash<int, QByteArray> MediaGalleryModel::roleNames() const
{
    return { { AttachmentRole, "attachment" }, { ThumbnailRole, "thumbnail" }, { IsVideoRole, "isVideo" } };
}

void MediaGalleryModel::setIsLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    Q_EMIT isLoadingChanged();
}

void MediaGalleryModel::setLoadError(const QString& text)
{
    if (m_loadError == text)
        return;
    m_loadError = text;
    Q_EMIT loadErrorChanged();
}
