// The appearance over the desktop's colour-scheme setting. The portal cases
// run against a stand-in portal on a private bus (CTest runs this under
// dbus-run-session); the rest need no bus.
#include "platform/Appearance.h"
#include "support/PrivateBus.h"
#include "support/TestMain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

using Scheme = ColorSchemeSource::Scheme;

// Answers Read as the common portal versions do: the value inside a second variant.
class StandInPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit StandInPortal(QString connectionName)
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
        bus.registerObject(kPortalPath, this, QDBusConnection::ExportScriptableSlots);
        bus.registerService(kPortalService);
    }
    ~StandInPortal() override
    {
        bus.unregisterService(kPortalService);
        QDBusConnection::disconnectFromBus(bus.name());
    }

    // Emits SettingChanged from the given connection, which lets a test send it under a foreign
    // sender. The value field is untouched, so a later Read would still give the old number.
    void change(const QString& nameSpace, const QString& key, uint value, QDBusConnection from)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, kSettings, QStringLiteral("SettingChanged"));
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        from.send(signal);
    }
    void change(uint value) { change(kNamespace, kKey, value, bus); }

    QDBusConnection bus;
    uint value = 0;
    int reads = 0;

public Q_SLOTS:
    // Gives the same answer for any namespace and key, and counts the calls so a test can tell how
    // often the setting was fetched.
    Q_SCRIPTABLE QDBusVariant Read(const QString& nameSpace, const QString& key)
    {
        ++reads;
        Q_UNUSED(nameSpace);
        Q_UNUSED(key);
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }
};

// Lightness runs from 0 to 255, so anything below the middle counts as dark.
bool appPaletteIsDark() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

} // namespace

class TestAppearance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test. The palette belongs to the whole application and the tests change it,
    // so each one starts again from white.
    void init() { QGuiApplication::setPalette(QPalette(Qt::white)); }
    void followsThePortalAndItsChanges();
    void onlyThePortalsOwnSignalCounts();
    void forcedSideWinsAndSystemReturns();
    void withoutPreferenceThePaletteDecides();
    void schemeFromValue_data();
    void schemeFromValue();
};

void TestAppearance::followsThePortalAndItsChanges()
{
    REQUIRE_PRIVATE_BUS("tst_appearance_bus");
    StandInPortal portal(QStringLiteral("portal1"));
    portal.value = 1;
    Appearance appearance(new PortalColorScheme(QDBusConnection::sessionBus()));
    QSignalSpy changes(&appearance, &Appearance::isDarkChanged);
    // The portal's answer arrives through the event loop, so the first dark state has to be waited
    // for.
    QTRY_VERIFY(appearance.isDark());
    QCOMPARE(portal.reads, 1);
    QVERIFY(appPaletteIsDark());
    QCOMPARE(appearance.windowBackground().lightness() < 128, true);

    portal.change(2);
    QTRY_VERIFY(!appearance.isDark());
    QVERIFY(!appPaletteIsDark());
    portal.change(1);
    QTRY_VERIFY(appearance.isDark());
    // No preference: the platform's (light) palette decides.
    portal.change(0);
    QTRY_VERIFY(!appearance.isDark());
    // Dark from the first read, then light, dark and light again: four changes, one signal each.
    QCOMPARE(changes.size(), 4);

    // Other settings of the same signal change nothing.
    portal.change(kNamespace, QStringLiteral("accent-color"), 1, portal.bus);
    portal.change(QStringLiteral("org.gnome.desktop.interface"), kKey, 1, portal.bus);
    // A signal that is ignored leaves nothing to wait for, so the test allows time for delivery
    // and then checks that the count stood still.
    QTest::qWait(50);
    QCOMPARE(changes.size(), 4);
}

void TestAppearance::onlyThePortalsOwnSignalCounts()
{
    REQUIRE_PRIVATE_BUS("tst_appearance_bus");
    StandInPortal portal(QStringLiteral("portal2"));
    portal.value = 2;
    // A second connection to the same bus: its signal matches the portal's in path, interface and
    // content and differs only in the sender.
    QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
    auto* source = new PortalColorScheme(QDBusConnection::sessionBus());
    Appearance appearance(source);
    // Waits on the source because isDark() is false both before and after this answer. Starting
    // from light also means that accepting the impostor's "dark" would show.
    QTRY_COMPARE(source->scheme(), Scheme::light);

    portal.change(kNamespace, kKey, 1, impostor);
    QTest::qWait(50);
    QVERIFY(!appearance.isDark());
    QDBusConnection::disconnectFromBus(impostor.name());
}

void TestAppearance::forcedSideWinsAndSystemReturns()
{
    auto* source = new FakeColorScheme;
    source->current = Scheme::light;
    Appearance appearance(source);
    // Building the Appearance starts its source, and does so once.
    QCOMPARE(source->startCount, 1);
    QVERIFY(!appearance.isDark());

    appearance.setForcedDark(true);
    QVERIFY(appearance.isDark());
    QVERIFY(appPaletteIsDark());
    // Forced: the desktop changing its mind changes nothing.
    source->set(Scheme::light);
    QVERIFY(appearance.isDark());

    // Back to the system without a restart, to the platform's own palette.
    appearance.setForcedDark(std::nullopt);
    QVERIFY(!appearance.isDark());
    // The exact colour set by init() must come back, not just some light palette.
    QCOMPARE(QGuiApplication::palette().color(QPalette::Window), QColor(Qt::white));
    // Once nothing is forced, the source is followed again.
    source->set(Scheme::dark);
    QVERIFY(appearance.isDark());

    // Forces light while the source says dark, the opposite of the first case.
    appearance.setForcedDark(false);
    QVERIFY(!appearance.isDark());
    QVERIFY(!appPaletteIsDark());
}

void TestAppearance::withoutPreferenceThePaletteDecides()
{
    // Also what happens with no session bus or no portal at all.
    QGuiApplication::setPalette(QPalette(QColor(0x20, 0x20, 0x20)));
    // No connection named "none" was ever opened, so no portal can answer and the dark palette set
    // above has to decide.
    Appearance onDark(new PortalColorScheme(QDBusConnection(QStringLiteral("none"))));
    QVERIFY(onDark.isDark());
    onDark.setForcedDark(false);
    QVERIFY(!onDark.isDark());
    // Forcing light replaced the application's palette. Dark again here shows that the decision
    // rests on the original palette, not on the one Appearance put in its place.
    onDark.setForcedDark(std::nullopt);
    QVERIFY(onDark.isDark());
    QCOMPARE(QGuiApplication::palette().color(QPalette::Window), QColor(0x20, 0x20, 0x20));
}

void TestAppearance::schemeFromValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("scheme"); // -1: not a colour-scheme value
    // Wraps a value in a D-Bus variant; doing it twice gives the shape that Read returns.
    const auto nested = [](const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); };
    QTest::newRow("dark") << QVariant(1u) << int(Scheme::dark);
    QTest::newRow("light") << QVariant(2u) << int(Scheme::light);
    QTest::newRow("none") << QVariant(0u) << int(Scheme::noPreference);
    // An unknown number still counts as a valid answer without a preference; text and an empty
    // value are rejected, even the text "1".
    QTest::newRow("unknown number") << QVariant(7u) << int(Scheme::noPreference);
    QTest::newRow("signed") << QVariant(1) << int(Scheme::dark);
    QTest::newRow("wrapped twice") << nested(nested(QVariant(1u))) << int(Scheme::dark);
    QTest::newRow("text") << QVariant(QStringLiteral("1")) << -1;
    QTest::newRow("empty") << QVariant() << -1;
}

void TestAppearance::schemeFromValue()
{
    QFETCH(QVariant, value);
    QFETCH(int, scheme);
    const auto got = PortalColorScheme::schemeFromValue(value);
    // Folds "no value" into -1 so that one int column can hold both outcomes.
    QCOMPARE(got ? int(*got) : -1, scheme);
}

// The palette calls need a QGuiApplication, so the guiless main would not do here.
ZELK_TEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
