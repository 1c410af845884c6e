#pragma once

#include "session/EmojiToken.h"

#include <QList>
#include <QString>

// A text with custom emoji, cut into the runs a wrapping row of items
// draws: words (each with the blanks that follow it, so the row can break
// between them), the emoji pictures, and line breaks. No run is markup.
struct CustomEmojiRun {
    enum Kind { Word, Emoji, Break };
    Kind kind = Word;
    // Word: its characters; Emoji: the shortcode between colons, as typed.
    QString text;
    // Emoji: the small picture's address, checked by whoever loads it.
    QString imageUrl;
    QString emojiId;
    friend bool operator==(const CustomEmojiRun&, const CustomEmojiRun&) = default;
};

QList<CustomEmojiRun> customEmojiRuns(const QList<EmojiToken>& tokens);
