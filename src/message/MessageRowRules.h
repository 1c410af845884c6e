#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// What one row of the chat list draws around its bubble: the day divider,
// the space above a new run, and the avatar column of group chats.
struct MessageRowDecision {
    Q_GADGET
    Q_PROPERTY(bool showDateSeparator MEMBER showDateSeparator CONSTANT)
    Q_PROPERTY(double topSpacing MEMBER topSpacing CONSTANT)
    Q_PROPERTY(bool hasAvatarColumn MEMBER hasAvatarColumn CONSTANT)
    Q_PROPERTY(bool showsAvatar MEMBER showsAvatar CONSTANT)
    Q_PROPERTY(QString avatarImageUrl MEMBER avatarImageUrl CONSTANT)
    Q_PROPERTY(QString avatarName MEMBER avatarName CONSTANT)
    Q_PROPERTY(QString avatarGradient MEMBER avatarGradient CONSTANT)
    Q_PROPERTY(bool isLastOwnMessage MEMBER isLastOwnMessage CONSTANT)
    Q_PROPERTY(bool showTimestamp MEMBER showTimestamp CONSTANT)

public:
    bool showDateSeparator = false;
    double topSpacing = 0;
    // A 24-point column beside the bubble: the avatar, or empty space.
    bool hasAvatarColumn = false;
    bool showsAvatar = false;
    // Empty when the author has none (or the message has no author).
    QString avatarImageUrl;
    QString avatarName;
    QString avatarGradient;
    bool isLastOwnMessage = false;
    bool showTimestamp = true;

    friend bool operator==(const MessageRowDecision&, const MessageRowDecision&) = default;
};

// The row's inputs as the chat list's roles give them.
struct MessageRowInput {
    bool isFromCurrentUser = false;
    bool isFirstInGroup = false;
    bool isLastInGroup = false;
    bool showDateSeparator = false;
    qsizetype messageIndex = 0;
    bool isGroupChat = false;
    // The author's {name, email, image, avatarGradient}; empty for none.
    QVariantMap author;
};

class MessageRowRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr double kRunSpacing = 6;
    static constexpr double kAvatarSize = 24;
    static constexpr double kLineSpacing = 6;

    static MessageRowDecision decide(const MessageRowInput& input);

    Q_INVOKABLE MessageRowDecision decide(bool isFromCurrentUser, bool isFirstInGroup, bool isLastInGroup,
                                          bool showDateSeparator, int messageIndex, bool isGroupChat,
                                          const QVariant& author) const;
};
