/*
 * Holds one chat message as a value that is decoded from JSON, read by QML, compared and hashed.
 * The table in fields() drives JSON, equality and hashing through rec, while the property list
 * exposes members to QML, with getters that turn an absent optional into undefined. A new field
 * therefore needs a member, a table entry and, if a screen reads it, a property.
 */
#pragma once

#include "MessageParts.h"
#include "RichText.h"
#include "User.h"

struct Message {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString content MEMBER content CONSTANT)
    Q_PROPERTY(QString channelId MEMBER channelId CONSTANT)
    Q_PROPERTY(QString authorId MEMBER authorId CONSTANT)
    Q_PROPERTY(QVariant author READ authorValue CONSTANT)
    Q_PROPERTY(QDateTime createdAt MEMBER createdAt CONSTANT)
    Q_PROPERTY(QString source MEMBER source CONSTANT)
    Q_PROPERTY(bool isOptimistic MEMBER isOptimistic CONSTANT)
    Q_PROPERTY(QString displayId READ displayId CONSTANT)
    Q_PROPERTY(QVariant reactions READ reactionsValue CONSTANT)
    Q_PROPERTY(QVariant replyToId READ replyToIdValue CONSTANT)
    Q_PROPERTY(QVariant replyTo READ replyToValue CONSTANT)
    Q_PROPERTY(QVariant linkPreview READ linkPreviewValue CONSTANT)
    Q_PROPERTY(QVariant attachments READ attachmentsValue CONSTANT)
    Q_PROPERTY(bool isRead MEMBER isRead CONSTANT)
    Q_PROPERTY(QVariant editedAt READ editedAtValue CONSTANT)
    Q_PROPERTY(QVariant deletedAt READ deletedAtValue CONSTANT)
    Q_PROPERTY(QString previewText READ previewText CONSTANT)

public:
    QString id;
    QString content;
    QString channelId;
    QString authorId;
    std::optional<User> author;
    QDateTime createdAt;
    QString source = QStringLiteral("USER");
    // Local only: shown by the chat screen before the server confirmed it.
    bool isOptimistic = false;
    // Local only: the row identity an optimistic entry hands to its confirmed copy.
    std::optional<QString> _displayId;
    // Absent and empty stay distinct: a missing key gives no value, undefined in QML, while "[]"
    // gives an empty list and an empty array. The two also compare unequal.
    std::optional<QList<ReactionSummary>> reactions;
    std::optional<QString> replyToId;
    std::optional<ReplyInfo> replyTo;
    std::optional<LinkPreview> linkPreview;
    std::optional<QList<Attachment>> attachments;
    bool isRead = false;
    std::optional<QDateTime> editedAt;
    std::optional<QDateTime> deletedAt;
    // Local only: the content with its links marked, for display.
    std::optional<RichText> cachedAttributedContent;

    // An optimistic entry with id "a" and its confirmed copy with id "b" and _displayId "a" both
    // answer "a", so a row keyed by this stays the same row. The reference points into the message
    // and must not outlive it.
    const QString& displayId() const { return _displayId ? *_displayId : id; }

    // One line for sidebar rows and reply quotes.
    QString previewText() const;

    // Completes the reply quote's thumbnail from the replied-to message's
    // first image when the server sent none.
    void fillReplyThumbnail(const QHash<QString, Message>& messagesById);
    void fillReplyThumbnail(const QList<Message>& messages);

    static constexpr const char* kTypeName = "Message";
    // Fields are read in table order, so the first bad one decides the error. An opt or dflt entry
    // forgives only a missing key or null: a wrong type, or one bad attachment in the list, fails
    // the whole message.
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &Message::id),
            req("content", &Message::content, kMaxMessageText),
            req("channelId", &Message::channelId),
            req("authorId", &Message::authorId),
            opt("author", &Message::author),
            req("createdAt", &Message::createdAt),
            dflt("source", &Message::source, QStringLiteral("USER")),
            local(&Message::isOptimistic),
            local(&Message::_displayId),
            opt("reactions", &Message::reactions),
            opt("replyToId", &Message::replyToId),
            opt("replyTo", &Message::replyTo),
            opt("linkPreview", &Message::linkPreview),
            opt("attachments", &Message::attachments),
            dflt("isRead", &Message::isRead, false),
            opt("editedAt", &Message::editedAt),
            opt("deletedAt", &Message::deletedAt),
            local(&Message::cachedAttributedContent),
        };
        return table;
    }

    QVariant authorValue() const { return qmlValue(author); }
    QVariant reactionsValue() const { return qmlList(reactions); }
    QVariant replyToIdValue() const { return qmlValue(replyToId); }
    QVariant replyToValue() const { return qmlValue(replyTo); }
    QVariant linkPreviewValue() const { return qmlValue(linkPreview); }
    QVariant attachmentsValue() const { return qmlList(attachments); }
    QVariant editedAtValue() const { return qmlValue(editedAt); }
    QVariant deletedAtValue() const { return qmlValue(deletedAt); }

    // The local entries count here although they never reach JSON: a message whose marked content
    // is cached differs from the same message without it, and an optimistic entry differs from its
    // confirmed copy.
    friend bool operator==(const Message& a, const Message& b) { return rec::equal(a, b); }
    friend size_t qHash(const Message& m, size_t seed = 0) { return rec::hash(m, seed); }

private:
    void applyReplyThumbnail(const Message& repliedTo);
};
