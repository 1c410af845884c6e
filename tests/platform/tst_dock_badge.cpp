// The dock badge over real D-Bus: a listener on a private session bus hears
// the launcher entry signal (CTest runs it under dbus-run-session).
#include "platform/DockBadge.h"
#include "support/PrivateBus.h"
#include "support/TestMain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

namespace {

// Records every launcher entry update sent on the bus.
class Listener : public QObject {
    Q_OBJECT

public:
    explicit Listener(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
        // Empty service, path and leading name match any sender and object; only the interface and
        // signal name filter. Taking the whole QDBusMessage lets the tests check the signature as
        // well as the values.
        m_bus.connect(QString(), QString(), QString(UnityLauncherBadge::kInterface), QStringLiteral("Update"), this,
                      SLOT(update(QDBusMessage)));
    }

    QList<QDBusMessage> updates;

public Q_SLOTS:
    void update(const QDBusMessage& message) { updates.append(message); }

private:
    QDBusConnection m_bus;
};

// The second argument is a dictionary that arrives still marshalled, so it has to be cast before
// its keys can be read.
QVariantMap properties(const QDBusMessage& message) { return qdbus_cast<QVariantMap>(message.arguments().at(1)); }

} // namespace

class TestDockBadge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void launcherEntryCarriesTheCount();
    void withoutSessionBusNothingHappens();
    void fakeRecordsLabels();
};

void TestDockBadge::launcherEntryCarriesTheCount()
{
    REQUIRE_PRIVATE_BUS("tst_dock_badge_bus");
    QDBusConnection listenerBus
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("listener"));
    QVERIFY(listenerBus.isConnected());
    // Listens before the badge sends anything, because D-Bus does not replay signals to late
    // listeners.
    Listener listener(listenerBus);
    UnityLauncherBadge badge;

    badge.setBadgeLabel(QStringLiteral("1500"));
    QTRY_COMPARE(listener.updates.size(), 1);
    const QDBusMessage shown = listener.updates.first();
    QCOMPARE(shown.arguments().first().toString(), QStringLiteral("application://zelk.desktop"));
    QCOMPARE(shown.signature(), QStringLiteral("sa{sv}"));
    // Checks the type by itself: toLongLong() below would also accept the text "1500", hiding a
    // count sent as a string.
    QCOMPARE(properties(shown).value(QStringLiteral("count")).metaType(), QMetaType::fromType<qlonglong>());
    QCOMPARE(properties(shown).value(QStringLiteral("count")).toLongLong(), 1500);
    QCOMPARE(properties(shown).value(QStringLiteral("count-visible")).toBool(), true);

    // Clearing the badge must still send an update, with count 0 and the badge hidden, or the
    // launcher would go on showing 1500.
    badge.setBadgeLabel(std::nullopt);
    QTRY_COMPARE(listener.updates.size(), 2);
    QCOMPARE(properties(listener.updates.last()).value(QStringLiteral("count")).toLongLong(), 0);
    QCOMPARE(properties(listener.updates.last()).value(QStringLiteral("count-visible")).toBool(), false);
    QDBusConnection::disconnectFromBus(listenerBus.name());
}

void TestDockBadge::withoutSessionBusNothingHappens()
{
    // A connection name that was never opened stands for a missing session bus. Nothing is
    // compared: the test passes if both calls return.
    UnityLauncherBadge badge(QDBusConnection(QStringLiteral("never-connected")));
    badge.setBadgeLabel(QStringLiteral("3"));
    badge.setBadgeLabel(std::nullopt);
}

void TestDockBadge::fakeRecordsLabels()
{
    FakeDockBadge fake;
    fake.setBadgeLabel(QStringLiteral("2"));
    fake.setBadgeLabel(std::nullopt);
    QCOMPARE(fake.label, std::nullopt);
    // Clearing is recorded as an entry of its own, so a test can see the order of calls and not
    // just the last label.
    QCOMPARE(fake.history, QList<std::optional<QString>>({ QStringLiteral("2"), std::nullopt }));
}

ZELK_TEST_GUILESS_MAIN(TestDockBadge)
#include "tst_dock_badge.moc"
