#pragma once

#include "model/Message.h"

#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

// How one message sits in the chat list: its row identity, where it starts
// or ends a run of one author's messages, and whether a day separator goes
// above it.
struct MessageLayoutInfo {
    // The message's displayId(): an entry that took an optimistic one's
    // place keeps that row.
    QString id;
    // Its position in the view model's messages when the layout was built.
    qsizetype messageIndex = 0;
    bool isFromCurrentUser = false;
    bool isFirstInGroup = false;
    bool isLastInGroup = false;
    bool showDateSeparator = false;

    friend bool operator==(const MessageLayoutInfo&, const MessageLayoutInfo&) = default;
};

namespace MessageLayout {

// Two messages of one author more than this apart start a new run.
inline constexpr double kGroupGapSeconds = 60.0;

// One pass over `messages`, oldest first. Days are those of `zone`; in the
// self chat every message is the user's own.
QList<MessageLayoutInfo> build(const QList<Message>& messages, bool isSelfChat,
                               const std::optional<QString>& currentUserId, const QTimeZone& zone);
// The same, written over `layout`: its storage is reused unless another
// list still shares it.
void buildInto(QList<MessageLayoutInfo>& layout, const QList<Message>& messages, bool isSelfChat,
               const std::optional<QString>& currentUserId, const QTimeZone& zone);

} // namespace MessageLayout
