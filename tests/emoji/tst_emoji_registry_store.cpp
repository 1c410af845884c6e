#include "emoji/EmojiRegistryStore.h"

#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

CustomEmoji custom(const QString& shortcode)
{
    CustomEmoji e;
    e.id = u"emo_"_s + shortcode;
    e.shortcode = shortcode;
    return e;
}

} // namespace

class TestEmojiRegistryStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"zelk-tests"_s);
        QCoreApplication::setApplicationName(u"tst_emoji_registry_store"_s);
    }
    void init() { QSettings().clear(); }

    void recentUnicode()
    {
        EmojiRegistryStore store;
        QSignalSpy changed(&store, &EmojiRegistryStore::recentUnicodeChanged);
        for (int i = 0; i < 30; ++i)
            store.recordRecentUnicode(QString(QChar(0x2600 + i)));
        QCOMPARE(store.recentUnicode().size(), EmojiRegistryStore::kMaxRecent);
        QCOMPARE(store.recentUnicode().first(), QString(QChar(0x2600 + 29)));
        QCOMPARE(store.recentUnicode().last(), QString(QChar(0x2600 + 6)));

        // An earlier copy moves to the front; an empty text changes nothing.
        store.recordRecentUnicode(QString(QChar(0x2600 + 10)));
        QCOMPARE(store.recentUnicode().first(), QString(QChar(0x2600 + 10)));
        QCOMPARE(store.recentUnicode().count(QString(QChar(0x2600 + 10))), 1);
        changed.clear();
        store.recordRecentUnicode(QString());
        store.recordRecentUnicode(QString(QChar(0x2600 + 10)));
        QCOMPARE(changed.count(), 0);

        // Kept for the next start.
        EmojiRegistryStore next;
        QCOMPARE(next.recentUnicode(), store.recentUnicode());
    }

    void recentCustom()
    {
        EmojiRegistryStore store;
        store.recordRecentCustom(custom(u"party"_s));
        store.recordRecentCustom(custom(u"ship"_s));
        store.recordRecentCustom(custom(u"party"_s));
        QCOMPARE(store.recentShortcodes(), (QStringList { u"party"_s, u"ship"_s }));
        QCOMPARE(EmojiRegistryStore().recentShortcodes(), store.recentShortcodes());
    }

    void malformedStoredValuesReadAsEmpty_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("not JSON") << QVariant(u"👍,🎉"_s);
        QTest::newRow("an object") << QVariant(QByteArray(R"({"a":"👍"})"));
        QTest::newRow("a number among texts") << QVariant(QByteArray(R"(["👍", 3])"));
        QTest::newRow("a number") << QVariant(42);
    }
    void malformedStoredValuesReadAsEmpty()
    {
        QFETCH(QVariant, stored);
        QSettings().setValue(EmojiRegistryStore::kRecentUnicodeKey, stored);
        QSettings().setValue(EmojiRegistryStore::kRecentShortcodesKey, stored);
        EmojiRegistryStore store;
        QVERIFY(store.recentUnicode().isEmpty());
        QVERIFY(store.recentShortcodes().isEmpty());
        // And the next pick starts a clean list.
        store.recordRecentUnicode(u"👍"_s);
        QCOMPARE(EmojiRegistryStore().recentUnicode(), QStringList { u"👍"_s });
    }

    void emojisAreObservable()
    {
        EmojiRegistryStore store;
        QSignalSpy changed(&store, &EmojiRegistryStore::emojisChanged);
        store.setEmojis({ custom(u"party"_s) });
        store.setEmojis({ custom(u"party"_s) });
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store.emojis().size(), 1);
    }
};

QTEST_MAIN(TestEmojiRegistryStore)
#include "tst_emoji_registry_store.moc"
