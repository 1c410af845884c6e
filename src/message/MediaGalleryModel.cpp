/*
 * Keeps one conversation's media as list rows, filled by two coroutines: one fetches the first
 * page, the other the page at the cursor. Both note the generation before they wait and compare it
 * afterwards, so a page that arrives after a change of conversation is discarded. m_isLoading
 * keeps a second fetch from starting beside a running one. A load asked for without a client is
 * remembered and started when the client arrives.
 */
#include "MediaGalleryModel.h"

#include "api/APIClient.h"
#include "api/ConversationService.h"
#include "message/AttachmentMap.h"
#include "model/ClientError.h"
#include "model/Log.h"

#include <QUrl>

#include <cmath>

namespace {

void log(const QString& text) { Log::line(QLatin1StringView("[MediaGallery]"), text); }

} // namespace

MediaGalleryModel::MediaGalleryModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

MediaGalleryModel::~MediaGalleryModel() = default;

void MediaGalleryModel::setClient(APIClient& client) { setClientObject(&client); }

QObject* MediaGalleryModel::clientObject() const { return m_client; }

void MediaGalleryModel::setClientObject(QObject* client)
{
    // An object of another type casts to null and so clears the client and its service.
    auto* api = qobject_cast<APIClient*>(client);
    if (api == m_client)
        return;
    m_client = api;
    m_service = api ? std::make_shared<ConversationService>(*api) : nullptr;
    Q_EMIT clientChanged();
    // A channel set before the client waited for it.
    if (m_service && !m_channelId.isEmpty() && m_items.isEmpty() && m_loadWaiting) {
        m_loadWaiting = false;
        runInitial();
    }
}

void MediaGalleryModel::setChannelId(const QString& id)
{
    if (m_channelId == id)
        return;
    m_channelId = id;
    // Makes a fetch still under way for the old conversation return without touching the new
    // state.
    ++m_generation;
    replaceItems({});
    setPaging(std::nullopt, false);
    // Needed because the outdated fetch returns before it clears the flag, and runInitial does
    // nothing while the flag is set.
    setIsLoading(false);
    Q_EMIT channelIdChanged();
    // An id assigned while QML still builds the object loads nothing by itself; loadInitial has to
    // be called for that.
    if (m_complete)
        loadInitial();
}

void MediaGalleryModel::componentComplete() { m_complete = true; }

MediaGalleryModel::Content MediaGalleryModel::content() const
{
    // Rows take precedence, so reloading a filled list does not switch it back to Loading.
    if (m_items.isEmpty())
        return m_isLoading ? Content::Loading : Content::Empty;
    return Content::List;
}

void MediaGalleryModel::loadInitial()
{
    if (m_channelId.isEmpty())
        return;
    if (!m_service) {
        m_loadWaiting = true;
        return;
    }
    // The returned task is dropped: QCoro starts a task at once and lets it run on without an
    // awaiter.
    runInitial();
}

QCoro::Task<void> MediaGalleryModel::runInitial()
{
    if (m_isLoading)
        co_return;
    if (!m_service)
        co_return;
    const QPointer<MediaGalleryModel> self(this);
    const quint64 generation = m_generation;
    // Keeps the service alive until the fetch ends, even if the client is changed or the model
    // destroyed meanwhile.
    const std::shared_ptr<ConversationService> keep = m_service;
    setIsLoading(true);
    ConversationService::MediaPage page;
    QString failure;
    try {
        page = co_await keep->fetchMedia(m_channelId, std::nullopt, kPageSize);
    } catch (...) {
        failure = currentErrorText();
    }
    // The order matters: m_generation is a member and may be read only once self shows that the
    // model still exists.
    if (!self || generation != m_generation)
        co_return;
    if (failure.isEmpty()) {
        replaceItems(std::move(page.items));
        setPaging(std::move(page.nextCursor), page.hasMore);
    } else {
        log(QStringLiteral("Failed to load: ") + failure);
    }
    setIsLoading(false);
}

void MediaGalleryModel::loadMoreIfNeeded(const QString& attachmentId)
{
    // Only the last row triggers a load, so tiles further up can report themselves freely.
    if (m_items.isEmpty() || m_items.constLast().attachment.id != attachmentId || !m_hasMore)
        return;
    loadMore();
}

QCoro::Task<void> MediaGalleryModel::loadMore()
{
    if (m_isLoading || !m_nextCursor)
        co_return;
    if (!m_service)
        co_return;
    const QPointer<MediaGalleryModel> self(this);
    const quint64 generation = m_generation;
    const std::shared_ptr<ConversationService> keep = m_service;
    const std::optional<QString> cursor = m_nextCursor;
    setIsLoading(true);
    ConversationService::MediaPage page;
    QString failure;
    try {
        page = co_await keep->fetchMedia(m_channelId, cursor, kPageSize);
    } catch (...) {
        failure = currentErrorText();
    }
    if (!self || generation != m_generation)
        co_return;
    if (failure.isEmpty()) {
        appendItems(std::move(page.items));
        setPaging(std::move(page.nextCursor), page.hasMore);
    } else {
        // The cursor stays, so the last tile asks for the same page again.
        log(QStringLiteral("Failed to load more: ") + failure);
    }
    setIsLoading(false);
}

MediaGalleryGrid MediaGalleryModel::grid(double width)
{
    const double available = std::max(0.0, width - 2 * kPadding);
    // n tiles need n * 100 + (n - 1) * 2, so adding one gap to the width allows a plain division
    // by 102. For a width of 400, available is 396 and 398 / 102 gives 3 columns, each (396 - 4) /
    // 3 = 130.67 wide. A width of 200 gives one column, capped at 140. A width of 0 still gives
    // one column, with side 0.
    const int columns = std::max(1, int(std::floor((available + kSpacing) / (kMinTile + kSpacing))));
    const double side = std::min(kMaxTile, std::max(0.0, (available - (columns - 1) * kSpacing) / columns));
    return { columns, side, columns * side + (columns - 1) * kSpacing, kSpacing, kPadding };
}

QString MediaGalleryModel::tileImageUrl(const Attachment& attachment)
{
    const QString& text = attachment.thumbnailUrl ? *attachment.thumbnailUrl : attachment.url;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.isEmpty() ? text : QString();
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
    case AttachmentIdRole:
        return a.id;
    case ImageUrlRole:
        return tileImageUrl(a);
    case IsVideoRole:
        return a.type == AttachmentType::video;
    default:
        return {};
    }
}

QHash<int, QByteArray> MediaGalleryModel::roleNames() const
{
    return { { AttachmentRole, "attachment" },
             { AttachmentIdRole, "attachmentId" },
             { ImageUrlRole, "imageUrl" },
             { IsVideoRole, "isVideo" } };
}

void MediaGalleryModel::setIsLoading(bool value)
{
    if (m_isLoading == value)
        return;
    // content() depends on the flag and the rows, so it is taken before the change and compared
    // after it.
    const Content before = content();
    m_isLoading = value;
    Q_EMIT isLoadingChanged();
    if (content() != before)
        Q_EMIT contentChanged();
}

void MediaGalleryModel::setPaging(std::optional<QString> cursor, bool hasMore)
{
    if (m_nextCursor == cursor && m_hasMore == hasMore)
        return;
    m_nextCursor = std::move(cursor);
    m_hasMore = hasMore;
    Q_EMIT pagingChanged();
}

void MediaGalleryModel::replaceItems(QList<MediaGalleryItem> items)
{
    const Content before = content();
    const int oldCount = count();
    // An empty list has no valid row range to remove. The ids must go with the rows, or a reloaded
    // first page would be dropped as repeats.
    if (!m_items.isEmpty()) {
        beginRemoveRows({}, 0, int(m_items.size()) - 1);
        m_items.clear();
        m_ids.clear();
        endRemoveRows();
    }
    appendItems(std::move(items));
    // appendItems reports the count whenever it adds rows, which leaves only the case of a list
    // that ends up empty.
    if (oldCount > 0 && m_items.isEmpty())
        Q_EMIT countChanged();
    if (content() != before)
        Q_EMIT contentChanged();
}

void MediaGalleryModel::appendItems(QList<MediaGalleryItem> items)
{
    // The server's pages should not overlap; a repeat would be a second tile
    // of one identity, so it is dropped.
    QList<MediaGalleryItem> fresh;
    fresh.reserve(items.size());
    for (MediaGalleryItem& item : items) {
        if (!m_ids.contains(item.attachment.id)) {
            // Inserting at once also catches a repeat within the same page.
            m_ids.insert(item.attachment.id);
            fresh.append(std::move(item));
        }
    }
    // Qt requires the last inserted row not to lie before the first, so an empty insert must not
    // be announced.
    if (fresh.isEmpty())
        return;
    const Content before = content();
    const int first = count();
    // The last row is inclusive: 50 fresh items after 50 listed ones take rows 50 to 99.
    beginInsertRows({}, first, first + int(fresh.size()) - 1);
    m_items.append(std::move(fresh));
    endInsertRows();
    Q_EMIT countChanged();
    if (content() != before)
        Q_EMIT contentChanged();
}
