/*
 * Declares the conversation object that C++ and QML share, its kinds, and the hooks that let the
 * JSON layer read and write it by pointer. Identity, type and membership are const and set once,
 * while the observed fields change through setters that emit signals. QML reads the observed
 * fields through the properties, whose optional ones go through the QVariant getters. Objects come
 * from create() or fromJson() as shared pointers, and the codec at the end routes decoding to
 * fromJson().
 */
#pragma once

#include "Message.h"
#include "QmlValue.h"
#include "Record.h"
#include "User.h"

#include <QObject>

#include <memory>

enum class ChannelType { dm, selfChat, group, publicChannel, privateChannel, clientChannel };

// Ties each kind to its text on the wire, which differs from the enumerator's name, as "SELF" for
// selfChat. The array's size is written out: a new kind needs both a row and a larger size, and a
// size left too large would add a blank row that maps to dm.
template <> struct rec::EnumTraits<ChannelType> {
    static constexpr std::string_view name = "ChannelType";
    static constexpr std::array<std::pair<ChannelType, std::string_view>, 6> table { {
        { ChannelType::dm, "DM" },
        { ChannelType::selfChat, "SELF" },
        { ChannelType::group, "GROUP" },
        { ChannelType::publicChannel, "PUBLIC" },
        { ChannelType::privateChannel, "PRIVATE" },
        { ChannelType::clientChannel, "CLIENT" },
    } };
};

// The one shared, mutable record: the repository's list and every view hold
// the same object and follow its observed fields through their signals. A
// setter notifies only when the value really differs.
// Its optional fields reach QML as QVariants (see QmlValue.h).
class Conversation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QVariant otherUser READ otherUserValue NOTIFY otherUserChanged)
    Q_PROPERTY(QVariant lastMessage READ lastMessageValue NOTIFY lastMessageChanged)
    Q_PROPERTY(qint64 unreadCount READ unreadCount WRITE setUnreadCount NOTIFY unreadCountChanged)
    Q_PROPERTY(QVariant updatedAt READ updatedAtValue NOTIFY updatedAtChanged)
    Q_PROPERTY(bool isPinned READ isPinned WRITE setIsPinned NOTIFY isPinnedChanged)
    Q_PROPERTY(QVariant pinnedAt READ pinnedAtValue NOTIFY pinnedAtChanged)
    Q_PROPERTY(QVariant pinPosition READ pinPositionValue NOTIFY pinPositionChanged)
    Q_PROPERTY(QVariant name READ nameValue NOTIFY nameChanged)
    Q_PROPERTY(QVariant description READ descriptionValue NOTIFY descriptionChanged)
    Q_PROPERTY(QVariant icon READ iconValue NOTIFY iconChanged)
    Q_PROPERTY(QVariant image READ imageValue NOTIFY imageChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)

public:
    // Carries the constructor's many values by name, so neighbours of the same type cannot be
    // swapped by position. What is not filled in stands for a direct chat with an empty id,
    // nothing unread, no pin and the optionals absent.
    struct Fields {
        QString id {};
        ChannelType type = ChannelType::dm;
        std::optional<QString> organizationId {};
        bool isSelfChat = false;
        std::optional<qint64> memberCount {};
        std::optional<QString> postingMode {};
        std::optional<QList<User>> members {};
        std::optional<User> otherUser {};
        std::optional<Message> lastMessage {};
        qint64 unreadCount = 0;
        std::optional<QDateTime> updatedAt {};
        bool isPinned = false;
        std::optional<QDateTime> pinnedAt {};
        std::optional<qint64> pinPosition {};
        std::optional<QString> name {};
        std::optional<QString> description {};
        std::optional<QString> icon {};
        std::optional<QString> image {};
    };

    // A conversation of kind SELF built here always counts as a self chat.
    static std::shared_ptr<Conversation> create(Fields fields);
    // Makes a new object on each call, even for an id that is already held elsewhere. Views bound
    // to an existing object see new data when its setters are called.
    static std::shared_ptr<Conversation> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    static constexpr const char* kTypeName = "Conversation";

    // Fixed fields.
    const QString& id() const { return m_id; }
    ChannelType type() const { return m_type; }
    const std::optional<QString>& organizationId() const { return m_organizationId; }
    bool isSelfChat() const { return m_isSelfChat; }
    const std::optional<qint64>& memberCount() const { return m_memberCount; }
    const std::optional<QString>& postingMode() const { return m_postingMode; }
    const std::optional<QList<User>>& members() const { return m_members; }

    // Observed fields.
    const std::optional<User>& otherUser() const { return _otherUser; }
    // These getters return references to the live fields. A later setter call changes what such a
    // reference shows, so copy the value first if the old one is still needed.
    const std::optional<Message>& lastMessage() const { return _lastMessage; }
    qint64 unreadCount() const { return _unreadCount; }
    const std::optional<QDateTime>& updatedAt() const { return _updatedAt; }
    bool isPinned() const { return _isPinned; }
    const std::optional<QDateTime>& pinnedAt() const { return _pinnedAt; }
    const std::optional<qint64>& pinPosition() const { return _pinPosition; }
    const std::optional<QString>& name() const { return _name; }
    const std::optional<QString>& description() const { return _description; }
    const std::optional<QString>& icon() const { return _icon; }
    const std::optional<QString>& image() const { return _image; }

    // The same to QML: invalid when absent.
    QVariant otherUserValue() const { return qmlValue(_otherUser); }
    QVariant lastMessageValue() const { return qmlValue(_lastMessage); }
    QVariant updatedAtValue() const { return qmlValue(_updatedAt); }
    QVariant pinnedAtValue() const { return qmlValue(_pinnedAt); }
    QVariant pinPositionValue() const { return qmlValue(_pinPosition); }
    QVariant nameValue() const { return qmlValue(_name); }
    QVariant descriptionValue() const { return qmlValue(_description); }
    QVariant iconValue() const { return qmlValue(_icon); }
    QVariant imageValue() const { return qmlValue(_image); }

    // Setters exist for the observed fields alone. setUnreadCount() and setIsPinned() also serve
    // as the write side of their properties; the others can be called from C++ only, and QML just
    // reads their fields.
    void setOtherUser(std::optional<User> value);
    void setLastMessage(std::optional<Message> value);
    void setUnreadCount(qint64 value);
    void setUpdatedAt(std::optional<QDateTime> value);
    void setIsPinned(bool value);
    void setPinnedAt(std::optional<QDateTime> value);
    void setPinPosition(std::optional<qint64> value);
    void setName(std::optional<QString> value);
    void setDescription(std::optional<QString> value);
    void setIcon(std::optional<QString> value);
    void setImage(std::optional<QString> value);

    // Depends on the type, the self-chat flag, the name and the other user. The first two are
    // const, so a change of title can come only from setName() or setOtherUser().
    QString displayName() const;
    bool isGroupOrChannel() const;

    // Equality means the same id, not the same content: two objects with one id and unread counts
    // of 0 and 5 are equal. To notice a change, compare fields or follow the signals.
    friend bool operator==(const Conversation& a, const Conversation& b) { return rec::textEq(a.m_id, b.m_id); }
    // Hashes the id alone, to match operator==. Adding an observed field would change the hash
    // while the object sits in a hashed container, and lookups would then miss it.
    friend size_t qHash(const Conversation& c, size_t seed = 0) { return rec::textHash(c.m_id, seed); }

Q_SIGNALS:
    void otherUserChanged();
    void lastMessageChanged();
    void unreadCountChanged();
    void updatedAtChanged();
    void isPinnedChanged();
    void pinnedAtChanged();
    void pinPositionChanged();
    void nameChanged();
    void descriptionChanged();
    void iconChanged();
    void imageChanged();
    // Has no setter of its own. It is emitted after nameChanged or otherUserChanged, once the new
    // title can already be read.
    void displayNameChanged();

private:
    // Private so that an object is made by the factories, which put it under a shared_ptr at once.
    // The fields are moved from, so the caller's copy is spent.
    explicit Conversation(Fields&& fields);

    // Const for the object's whole life: the matching properties and hash rely on the id staying
    // put, and references to these members keep showing the same value.
    const QString m_id;
    const ChannelType m_type;
    const std::optional<QString> m_organizationId;
    const bool m_isSelfChat;
    const std::optional<qint64> m_memberCount;
    const std::optional<QString> m_postingMode;
    const std::optional<QList<User>> m_members;

    std::optional<User> _otherUser;
    std::optional<Message> _lastMessage;
    qint64 _unreadCount;
    std::optional<QDateTime> _updatedAt;
    bool _isPinned;
    std::optional<QDateTime> _pinnedAt;
    std::optional<qint64> _pinPosition;
    std::optional<QString> _name;
    std::optional<QString> _description;
    std::optional<QString> _icon;
    std::optional<QString> _image;
};

using ConversationPtr = std::shared_ptr<Conversation>;

// Conversations are held by pointer because a QObject cannot be copied, so the codec is written
// for the pointer type and not for the class.
template <> struct rec::JsonCodec<ConversationPtr> {
    // Fills the mismatch text, which starts "Expected to decode Dictionary but found".
    static constexpr QLatin1StringView expected { "Dictionary" };
    static ConversationPtr decode(const QJsonValue& v)
    {
        if (!v.isObject())
            throw DecodeError::typeMismatch(expected, jsonTypeName(v));
        return Conversation::fromJson(v.toObject());
    }
    // Dereferences the pointer without a test, so a list or record being encoded must not hold a
    // null conversation.
    static QJsonValue encode(const ConversationPtr& c) { return c->toJson(); }
};

template <> struct rec::ReplyTraits<ConversationPtr> {
    static QString name() { return QStringLiteral("Conversation"); }
};
