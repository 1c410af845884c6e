/*
 * Flattens resolved emoji tokens into runs for drawing: text goes through appendWords, and a
 * custom emoji becomes one run with its small picture.
 */
#include "CustomEmojiRuns.h"

namespace {

void appendWords(QList<CustomEmojiRun>& out, QStringView run)
{
    qsizetype i = 0;
    while (i < run.size()) {
        if (run.at(i) == u'\n') {
            out.append({ CustomEmojiRun::Break, {}, {}, {} });
            ++i;
            continue;
        }
        // A word takes its trailing blanks, newlines excepted: "hi  you\n" gives "hi  ", "you" and
        // a Break. Leading blanks form a run alone.
        qsizetype end = i;
        while (end < run.size() && run.at(end) != u'\n' && !run.at(end).isSpace())
            ++end;
        while (end < run.size() && run.at(end) != u'\n' && run.at(end).isSpace())
            ++end;
        out.append({ CustomEmojiRun::Word, run.mid(i, end - i).toString(), {}, {} });
        i = end;
    }
}

} // namespace

QList<CustomEmojiRun> customEmojiRuns(const QList<EmojiToken>& tokens)
{
    QList<CustomEmojiRun> out;
    for (const EmojiToken& token : tokens) {
        if (const CustomEmoji* emoji = token.customEmoji())
            out.append({ CustomEmojiRun::Emoji, u':' + emoji->shortcode + u':', emoji->urls.sm, emoji->id });
        else
            appendWords(out, *token.textRun());
    }
    return out;
}
