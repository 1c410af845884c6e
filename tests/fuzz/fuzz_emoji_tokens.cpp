// Feeds arbitrary text to the shortcode tokenizer and the jumbo test, and to
// the shortcode finder at every cursor. The pieces must rebuild the text,
// with no empty text piece and no two text pieces side by side; a found
// shortcode lies inside the text, ends at the cursor, starts at a ":" and
// holds no white space, colon or half of a surrogate pair.
#include "platform/VirtualClock.h"
#include "session/EmojiRegistryStore.h"
#include "session/EmojiToken.h"
#include "session/ShortcodeAutocomplete.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdint>
#include <cstdlib>

namespace {

CustomEmoji emoji(const char* slug, const char* shortcode)
{
    CustomEmoji e;
    e.packSlug = QString::fromLatin1(slug);
    e.shortcode = QString::fromLatin1(shortcode);
    e.id = e.packSlug + QLatin1Char('/') + e.shortcode;
    e.packId = e.packSlug;
    return e;
}

EmojiRegistryStore& store()
{
    static VirtualClock clock;
    static EmojiRegistryStore* s = [] {
        auto* made = new EmojiRegistryStore({ nullptr, &clock, QDir::tempPath() });
        EmojiRegistry r;
        r.emojis = { emoji("p", "ab"), emoji("q", "ab"), emoji("p", "x-y"), emoji("q", "Zz_9"),
                     emoji("p", QByteArray(64, 'k').constData()) };
        made->apply(r);
        return made;
    }();
    return *s;
}

void check(const QString& text)
{
    const QList<EmojiToken> tokens = EmojiToken::tokenize(text, store());
    if (tokens.isEmpty() != text.isEmpty())
        std::abort();
    qsizetype at = 0;
    bool lastWasText = false;
    for (const EmojiToken& t : tokens) {
        if (const QString* run = t.textRun()) {
            if (run->isEmpty() || lastWasText || QStringView(text).mid(at, run->size()) != *run)
                std::abort();
            at += run->size();
            lastWasText = true;
            continue;
        }
        const CustomEmoji& e = *t.customEmoji();
        bool matched = false;
        for (const QString& name : { e.packSlug + QLatin1Char('/') + e.shortcode, e.shortcode }) {
            const QString written = QLatin1Char(':') + name + QLatin1Char(':');
            const CustomEmoji* resolved = store().resolveShortcode(name);
            if (QStringView(text).mid(at).startsWith(written) && resolved && *resolved == e) {
                at += written.size();
                matched = true;
                break;
            }
        }
        if (!matched)
            std::abort();
        lastWasText = false;
    }
    if (at != text.size())
        std::abort();
    (void)EmojiToken::isJumbo(tokens);
}

void checkQueries(const QString& text)
{
    for (qsizetype cursor = -1; cursor <= text.size() + 1; ++cursor) {
        const auto token = ShortcodeAutocomplete::queryBeforeCursor(text, cursor);
        if (!token)
            continue;
        if (cursor <= 0 || cursor > text.size() || token->start < 0 || token->start + token->length != cursor
            || token->length != token->query.size() + 1 || token->query.isEmpty() || text.at(token->start) != u':'
            || text.mid(token->start + 1, token->query.size()) != token->query
            || (token->start > 0 && (!text.at(token->start - 1).isSpace())))
            std::abort();
        for (const QChar c : token->query) {
            if (c.isSpace() || c == u':' || c.isSurrogate())
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_emoji_tokens";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString utf8 = QString::fromUtf8(bytes);
    // Raw UTF-16 too, lone surrogates and all.
    const QString raw(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
    check(utf8);
    check(raw);
    checkQueries(utf8);
    checkQueries(raw);
    return 0;
}
