#pragma once

#include "model/Message.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;
class Conversation;

// The typing line's sentence, recomputed when the typists, the conversation
// or the workspace's members change.
class TypingIndicatorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList userIds READ userIds WRITE setUserIds NOTIFY userIdsChanged)
    Q_PROPERTY(QObject* conversation READ conversationObject WRITE setConversationObject NOTIFY conversationChanged)
    Q_PROPERTY(QObject* appState READ appStateObject WRITE setAppStateObject NOTIFY appStateChanged)
    Q_PROPERTY(QString typingText READ typingText NOTIFY typingTextChanged)

public:
    explicit TypingIndicatorModel(QObject* parent = nullptr);

    const QStringList& userIds() const { return m_userIds; }
    void setUserIds(const QStringList& ids);
    QObject* conversationObject() const;
    void setConversationObject(QObject* conversation);
    QObject* appStateObject() const;
    void setAppStateObject(QObject* appState);
    const QString& typingText() const { return m_typingText; }

Q_SIGNALS:
    void userIdsChanged();
    void conversationChanged();
    void appStateChanged();
    void typingTextChanged();

private:
    void recompute();

    QStringList m_userIds;
    QPointer<Conversation> m_conversation;
    QPointer<AppState> m_appState;
    QMetaObject::Connection m_membersConnection;
    QString m_typingText;
};

// The reply banner's texts and thumbnail for the message being answered.
class ReplyBannerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A Message, or a std::optional<Message> as the chat view model holds it.
    Q_PROPERTY(QVariant message READ messageValue WRITE setMessageValue NOTIFY messageChanged)
    Q_PROPERTY(QString authorName READ authorName NOTIFY messageChanged)
    Q_PROPERTY(QString previewText READ previewText NOTIFY messageChanged)
    Q_PROPERTY(QString previewSymbol READ previewSymbol NOTIFY messageChanged)
    // The message has a thumbnail; it shows even when it may not load.
    Q_PROPERTY(bool hasThumbnail READ hasThumbnail NOTIFY messageChanged)
    // Empty unless the address is a web one: anything else shows the
    // failure look.
    Q_PROPERTY(QUrl thumbnailSource READ thumbnailSource NOTIFY messageChanged)

public:
    explicit ReplyBannerModel(QObject* parent = nullptr);

    const std::optional<Message>& message() const { return m_message; }
    void setMessage(std::optional<Message> message);
    QVariant messageValue() const;
    void setMessageValue(const QVariant& value);

    QString authorName() const;
    QString previewText() const;
    QString previewSymbol() const;
    bool hasThumbnail() const;
    QUrl thumbnailSource() const;

Q_SIGNALS:
    void messageChanged();

private:
    std::optional<Message> m_message;
};

// The fixed texts of the banners and tiles.
class ComposerStrings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(QString editingMessage READ editingMessage CONSTANT)
    Q_PROPERTY(QString failed READ failed CONSTANT)

public:
    explicit ComposerStrings(QObject* parent = nullptr);

    QString placeholder() const;
    QString editingMessage() const;
    QString failed() const;
    Q_INVOKABLE QString uploadFailed(const QString& error) const;
};

// A QImage drawn to fill the item, keeping its aspect ratio and cropping
// the rest; the image property that QML's Image lacks. The painter rounds
// the corners, since clipping to a rounded shape would need a shader.
// `source` takes the picture from one of the engine's image:// providers
// instead; any other address draws nothing.
class FilledImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit FilledImage(QQuickItem* parent = nullptr);

    const QImage& image() const { return m_image; }
    void setImage(const QImage& image);
    QUrl source() const { return m_source; }
    void setSource(const QUrl& source);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void imageChanged();
    void sourceChanged();
    void radiusChanged();

protected:
    void componentComplete() override;

private:
    void loadSource();

    QImage m_image;
    QUrl m_source;
    qreal m_radius = 0;
};
