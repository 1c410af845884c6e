/*
 * Backs the composer's QML with a typing line, a reply banner, fixed strings and a picture item.
 * The two models keep their inputs and leave the wording to ComposerTexts. The typing model stores
 * its sentence and recomputes it on each input change, while the banner derives its values on
 * every read and announces them all with one signal. The picture item takes an image directly or
 * through a provider address, and both ways end in the same stored image that paint crops to the
 * item.
 */
#include "ComposerViewModels.h"

#include "ComposerTexts.h"

#include "model/Conversation.h"
#include "model/LocalizedText.h"
#include "session/AppState.h"
#include "session/MemberRepository.h"

#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickImageProvider>

namespace {
constexpr const char* kContext = "Composer";
}

TypingIndicatorModel::TypingIndicatorModel(QObject* parent)
    : QObject(parent)
{
    // Gives the line its nameless text from the start, before any property is set.
    recompute();
}

void TypingIndicatorModel::setUserIds(const QStringList& ids)
{
    if (m_userIds == ids)
        return;
    m_userIds = ids;
    Q_EMIT userIdsChanged();
    recompute();
}

QObject* TypingIndicatorModel::conversationObject() const { return m_conversation; }

void TypingIndicatorModel::setConversationObject(QObject* conversation)
{
    // An object of another type casts to null and so clears the conversation, just as passing null
    // does.
    auto* next = qobject_cast<Conversation*>(conversation);
    if (m_conversation == next)
        return;
    m_conversation = next;
    Q_EMIT conversationChanged();
    recompute();
}

QObject* TypingIndicatorModel::appStateObject() const { return m_appState; }

void TypingIndicatorModel::setAppStateObject(QObject* appState)
{
    auto* next = qobject_cast<AppState*>(appState);
    if (m_appState == next)
        return;
    // The old repository must be let go first, or its member changes would go on triggering
    // recomputes here. Disconnecting a default-constructed connection on the first call does
    // nothing.
    disconnect(m_membersConnection);
    m_appState = next;
    if (m_appState)
        m_membersConnection = connect(&m_appState->memberRepository(), &MemberRepository::membersChanged, this,
                                      &TypingIndicatorModel::recompute);
    Q_EMIT appStateChanged();
    recompute();
}

// Every setter and the repository's signal end here. The signal goes out only if the sentence
// differs, so a member change that touches no typist causes no QML update.
void TypingIndicatorModel::recompute()
{
    static const QList<OrganizationMember> none;
    // Both pointers are QPointers and turn null when their object is destroyed. A null
    // conversation yields the nameless text, and a null app state means that only conversation
    // members can supply names.
    const QString next = ComposerTexts::typingText(m_userIds, m_conversation,
                                                   m_appState ? m_appState->memberRepository().members() : none);
    if (next == m_typingText)
        return;
    m_typingText = next;
    Q_EMIT typingTextChanged();
}

ReplyBannerModel::ReplyBannerModel(QObject* parent)
    : QObject(parent)
{
}

void ReplyBannerModel::setMessage(std::optional<Message> message)
{
    if (m_message == message)
        return;
    m_message = std::move(message);
    Q_EMIT messageChanged();
}

// Wraps the optional itself, so an empty banner reads as a QVariant holding an empty optional, not
// as an invalid QVariant. setMessageValue accepts that form back.
QVariant ReplyBannerModel::messageValue() const { return QVariant::fromValue(m_message); }

void ReplyBannerModel::setMessageValue(const QVariant& value)
{
    // The types are compared exactly, without conversion. Anything else, such as undefined or null
    // from QML, clears the banner.
    if (value.metaType() == QMetaType::fromType<Message>())
        setMessage(value.value<Message>());
    else if (value.metaType() == QMetaType::fromType<std::optional<Message>>())
        setMessage(value.value<std::optional<Message>>());
    else
        setMessage(std::nullopt);
}

QString ReplyBannerModel::authorName() const
{
    return m_message ? ComposerTexts::replyAuthorName(*m_message) : QString();
}

QString ReplyBannerModel::previewText() const { return m_message ? m_message->previewText() : QString(); }

QString ReplyBannerModel::previewSymbol() const
{
    return m_message ? ComposerTexts::replyPreviewSymbol(*m_message) : QString();
}

bool ReplyBannerModel::hasThumbnail() const
{
    // Asks only whether an address parsed, not whether it may be loaded. A file address therefore
    // gives true here and an empty thumbnailSource, which is how the banner knows to show its
    // failure look.
    return m_message && ComposerTexts::replyThumbnailURL(*m_message).has_value();
}

QUrl ReplyBannerModel::thumbnailSource() const
{
    if (!m_message)
        return {};
    const std::optional<QUrl> url = ComposerTexts::replyThumbnailURL(*m_message);
    return url && ComposerTexts::isLoadableThumbnail(*url) ? *url : QUrl();
}

ComposerStrings::ComposerStrings(QObject* parent)
    : QObject(parent)
{
}

QString ComposerStrings::placeholder() const { return text::localized(kContext, "TYPE_MESSAGE..."); }
QString ComposerStrings::editingMessage() const { return text::localized(kContext, "EDITING MESSAGE"); }
QString ComposerStrings::failed() const { return text::localized(kContext, "Failed"); }

// The error is passed as an argument next to the lookup key, so the key stays the same for every
// error.
QString ComposerStrings::uploadFailed(const QString& error) const
{
    return text::localized(kContext, "Upload failed: %@", { error });
}

FilledImage::FilledImage(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void FilledImage::setImage(const QImage& image)
{
    if (m_image == image)
        return;
    m_image = image;
    Q_EMIT imageChanged();
    update();
}

void FilledImage::setSource(const QUrl& source)
{
    if (m_source == source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    // While QML is still creating the item, loading waits for componentComplete. Afterwards each
    // change loads at once, and an empty address clears the picture.
    if (isComponentComplete())
        loadSource();
}

void FilledImage::setRadius(qreal radius)
{
    if (m_radius == radius)
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void FilledImage::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    // With no source nothing is loaded, because loadSource would replace a picture set through the
    // image property with a null one.
    if (!m_source.isEmpty())
        loadSource();
}

// Runs synchronously and always ends in setImage. A foreign scheme, an unknown provider, or one
// that does not deliver QImages leaves the local image null, which removes the previous picture.
void FilledImage::loadSource()
{
    QImage image;
    QQmlEngine* engine = qmlEngine(this);
    if (m_source.scheme() == QLatin1String("image") && engine) {
        auto* provider = dynamic_cast<QQuickImageProvider*>(engine->imageProvider(m_source.host()));
        if (provider && provider->imageType() == QQmlImageProviderBase::Image) {
            // The id as Qt's Image hands it to a provider.
            const QString id = m_source.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
            QSize size;
            // The empty requested size leaves the choice of size to the provider.
            image = provider->requestImage(id, &size, QSize());
        }
    }
    setImage(image);
}

void FilledImage::paint(QPainter* painter)
{
    // Also keeps the divisions below away from zero sizes.
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const QSizeF target = boundingRect().size();
    QSizeF source = m_image.size();
    // Crop the source to the target's aspect ratio, centred.
    const qreal scale = std::max(target.width() / source.width(), target.height() / source.height());
    const QSizeF cropped(target.width() / scale, target.height() / scale);
    const QRectF from(QPointF((source.width() - cropped.width()) / 2, (source.height() - cropped.height()) / 2),
                      cropped);
    painter->setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    if (m_radius > 0) {
        QPainterPath path;
        path.addRoundedRect(boundingRect(), m_radius, m_radius);
        // The clip has to be set before drawing, as it affects only what is painted after it.
        painter->setClipPath(path);
    }
    painter->drawImage(boundingRect(), m_image, from);
}
