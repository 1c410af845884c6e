// Emoji figures: the built-in table's first use (time and memory, in a
// fresh process), tokenizing and the jumbo test over a page of 50 messages,
// and applying a registry of 5,000 custom emoji.
#include "platform/VirtualClock.h"
#include "session/EmojiRegistryStore.h"
#include "session/EmojiToken.h"
#include "session/StandardEmoji.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Measures emoji work step by step in one process and prints a figure for each. The built-in table
// is read first, with resident memory taken on both sides of it. A store is then filled by
// applying two registries in turn, and whatever was applied last stays in it. The tokenizing step
// is handed that same store, so it has to come after the apply steps.
qint64 residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field counts resident pages. Times 4 gives KiB where a page is 4 KiB, so 2,500
    // pages become 10,000.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4 : 0;
}

// Median of `rounds` runs of `work`, in microseconds.
template <class F> double medianMicros(int rounds, F work)
{
    QList<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.append(double(t.nsecsElapsed()) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    // An odd count has a true middle, index 20 of 41; an even one would give the upper of the two.
    // There must be at least one round.
    return times[times.size() / 2];
}

CustomEmoji emoji(int i)
{
    CustomEmoji e;
    e.id = QStringLiteral("emo_%1").arg(i);
    e.packId = QStringLiteral("pack_%1").arg(i % 20);
    e.packSlug = QStringLiteral("pack%1").arg(i % 20);
    // Numbers from 4,000 on reuse the first 1,000 shortcodes in the same packs, as 4,000 is a
    // multiple of 20: emoji 7 and emoji 4,007 are both emoji_7 in pack_7, told apart by id and
    // addresses.
    e.shortcode = QStringLiteral("emoji_%1").arg(i % 4000);
    e.format = QStringLiteral("png");
    e.width = e.height = 64;
    const QString base = QStringLiteral("https://cdn.example.com/emoji/%1").arg(i);
    e.urls = { base + QStringLiteral("-32.png"), base + QStringLiteral("-64.png"), base + QStringLiteral("-128.png") };
    return e;
}

} // namespace

int main(int argc, char** argv)
{
    // First, before anything else touches the table.
    const qint64 before = residentKiB();
    QElapsedTimer first;
    first.start();
    const qsizetype entries = StandardEmoji::all().size() + StandardEmoji::entriesByCategory().size();
    const double firstMicros = double(first.nsecsElapsed()) / 1000.0;
    const qint64 after = residentKiB();
    std::printf("built-in table, first use: %.1f us, %lld KiB resident (%lld entries and groups)\n", firstMicros,
                after - before, qlonglong(entries));

    QCoreApplication app(argc, argv);
    QTemporaryDir caches;
    VirtualClock clock;
    EmojiRegistryStore store({ nullptr, &clock, caches.path() });

    EmojiRegistry big;
    for (int i = 0; i < 5000; ++i)
        big.emojis.append(emoji(i));
    big.etag = QStringLiteral("a");
    EmojiRegistry other = big;
    other.etag = QStringLiteral("b");
    for (CustomEmoji& e : other.emojis)
        e.urls.sm += QStringLiteral("?v=2");
    int flip = 0;
    // Odd runs apply big and even runs other, so no run repeats the registry before it. Run 41 is
    // odd and leaves big in place, which is what makes the next line's first run an unchanged one
    // too.
    const double changedMicros = medianMicros(41, [&] { store.apply(++flip % 2 ? big : other); });
    const double sameMicros = medianMicros(41, [&] { store.apply(big); });
    std::printf("apply, 5,000 emoji: %.1f us changed, %.1f us unchanged (medians of 41)\n", changedMicros, sameMicros);

    QStringList page;
    for (int i = 0; i < 50; ++i) {
        switch (i % 5) {
        case 0:
            page << QStringLiteral("Morning all: the release notes for build %1 are up, see the wiki.").arg(i);
            break;
        case 1:
            page << QStringLiteral("Nice work :emoji_%1: :pack3/emoji_%2: and :unknown: too").arg(i).arg(i + 3);
            break;
        case 2:
            page << QStringLiteral("😀🎉");
            break;
        case 3:
            page << QStringLiteral(":emoji_%1:").arg(i);
            break;
        default:
            page << QStringLiteral("A longer message with a time 10:30:00 and a link https://example.com/a:b %1 👍")
                        .arg(i);
        }
    }
    // Adds up over all 201 runs, so the print divides by 201 to get the count for one page.
    int jumbo = 0;
    const double pageMicros = medianMicros(201, [&] {
        for (const QString& text : page)
            jumbo += EmojiToken::isJumbo(EmojiToken::tokenize(text.trimmed(), store));
    });
    std::printf("tokenize and jumbo test, page of 50 messages: %.1f us (median of 201; %d jumbo)\n", pageMicros,
                jumbo / 201);
    std::printf("search \"smile\": %.1f us\n",
                medianMicros(201, [] { (void)StandardEmoji::search(QStringLiteral("smile")); }));
    return 0;
}
