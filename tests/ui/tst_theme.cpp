/*
 * Checks the values that give the interface its look and its spoken labels: colours read from hex,
 * avatar gradients, the light or dark mode and icon addresses. Tables cover the text conversions,
 * including malformed input. A stored mode goes from the settings file through AppAppearance to
 * the shared Appearance, and from there to the palette and to the UiTheme that QML binds. That
 * Appearance is shared by the process, so a test that installs one over a fake desktop scheme
 * takes it away again with setShared(nullptr).
 */
#include "ui/AppAppearance.h"
#include "ui/IconSource.h"
#include "ui/Theme.h"
#include "ui/UiKit.h"

#include "platform/Appearance.h"
#include "support/TestMain.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Labels drawn in capitals are heard as words; other text as drawn.
    void spokenLabels_data()
    {
        QTest::addColumn<QString>("drawn");
        QTest::addColumn<QString>("heard");
        QTest::newRow("token") << u"AWAITING_YOUR_REPLY"_s << u"Awaiting your reply"_s;
        QTest::newRow("word") << u"ADMIN"_s << u"Admin"_s;
        // Three typed dots become one ellipsis character, besides the underscore becoming a space.
        QTest::newRow("placeholder") << u"TYPE_MESSAGE..."_s << u"Type message…"_s;
        QTest::newRow("words") << u"SAVED MESSAGES"_s << u"Saved messages"_s;
        // One lower-case letter is enough to leave a text alone, so names keep their capitals.
        QTest::newRow("mixed case") << u"Ada Demo"_s << u"Ada Demo"_s;
        QTest::newRow("digits only") << u"7"_s << u"7"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void spokenLabels()
    {
        QFETCH(QString, drawn);
        QFETCH(QString, heard);
        QCOMPARE(UiKit().spokenLabel(drawn), heard);
    }

    // The rows show the steps: characters that are neither letters nor digits are trimmed from
    // both ends, the length picks the form (3, 6 or 8), and the digits are read up to the first
    // that is not hex. Any other length gives opaque black.
    void colorFromHex_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("hash") << "#FF6B00" << QColor(255, 107, 0);
        QTest::newRow("plain") << "FF6B00" << QColor(255, 107, 0);
        QTest::newRow("lower case, blanks") << " ff6b00 " << QColor(255, 107, 0);
        QTest::newRow("short white") << "FFF" << QColor(255, 255, 255);
        // Each short digit is doubled: F becomes FF = 255, 8 becomes 88 = 136, and 0 stays 0.
        QTest::newRow("short doubled") << "F80" << QColor(255, 136, 0);
        // Eight digits put alpha in front, unlike CSS: 80 is alpha 128, then FF0000 is red.
        QTest::newRow("alpha first") << "80FF0000" << QColor(255, 0, 0, 128);
        QTest::newRow("five digits") << "FF6B0" << QColor(0, 0, 0);
        QTest::newRow("empty") << "" << QColor(0, 0, 0);
        QTest::newRow("no digit") << "GGGGGG" << QColor(0, 0, 0);
        // Three characters choose the short form, but reading stops at G with the value 0x12. Its
        // three digits are then 0, 1 and 2, which double to 0, 17 and 34.
        QTest::newRow("stops at non-digit") << "12G" << QColor(0, 17, 34);
        // Only the ends are trimmed. The hyphen stays and makes seven characters, a length with no
        // form, hence black.
        QTest::newRow("inner hyphen kept") << "#FF-6B00" << QColor(0, 0, 0);
        // The prefix counts towards the length, so this is the eight-digit form, while the number
        // read is only 0x123456. The alpha byte is therefore 0 and the colour fully transparent.
        QTest::newRow("0x prefix counts") << "0x123456" << QColor(18, 52, 86, 0);
        QTest::newRow("trailing punctuation") << "#FF6B00;" << QColor(255, 107, 0);
        // A combining mark is alphanumeric and joins its letter into one character.
        QTest::newRow("combining mark") << QString::fromUtf8("FFe\u0301") << QColor(255, 255, 238);
    }
    void colorFromHex()
    {
        QFETCH(QString, hex);
        QFETCH(QColor, expected);
        // Compared as packed 8-bit values, since QColor's own equality also takes in the colour
        // model and finer precision.
        QCOMPARE(Theme::colorFromHex(hex).rgba(), expected.rgba());
    }

    void gradients_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QColor>("start");
        QTest::addColumn<QColor>("end");
        // In the order the pickers show them.
        QTest::newRow("sunset") << u"sunset"_qs << QColor(0xFF, 0x6B, 0x00) << QColor(0xEF, 0x44, 0x44);
        QTest::newRow("ocean") << u"ocean"_qs << QColor(0x3B, 0x82, 0xF6) << QColor(0x06, 0xB6, 0xD4);
        QTest::newRow("forest") << u"forest"_qs << QColor(0x22, 0xC5, 0x5E) << QColor(0x14, 0xB8, 0xA6);
        QTest::newRow("lavender") << u"lavender"_qs << QColor(0x8B, 0x5C, 0xF6) << QColor(0xEC, 0x48, 0x99);
        QTest::newRow("midnight") << u"midnight"_qs << QColor(0x1E, 0x3A, 0x5F) << QColor(0x63, 0x66, 0xF1);
        QTest::newRow("ember") << u"ember"_qs << QColor(0xEF, 0x44, 0x44) << QColor(0xF5, 0x9E, 0x0B);
        QTest::newRow("mint") << u"mint"_qs << QColor(0x34, 0xD3, 0x99) << QColor(0xA7, 0xF3, 0xD0);
        QTest::newRow("slate") << u"slate"_qs << QColor(0x47, 0x55, 0x69) << QColor(0x94, 0xA3, 0xB8);
    }
    void gradients()
    {
        QFETCH(QString, raw);
        QFETCH(QColor, start);
        QFETCH(QColor, end);
        const std::optional<AvatarGradient> gradient = rec::parseRaw<AvatarGradient>(raw);
        QVERIFY(gradient);
        const auto colors = Theme::gradientColors(*gradient);
        QCOMPARE(colors[0].rgba(), start.rgba());
        QCOMPARE(colors[1].rgba(), end.rgba());
        // The rows' order is the pickers' order.
        QCOMPARE(Theme::avatarGradientNames().indexOf(raw), int(*gradient));
        // Together with the index check above, this ties the enum's numbers to positions in the
        // name list: adding or moving a gradient means changing enum, list and this table.
        QCOMPARE(Theme::avatarGradientNames().size(), 8);
        // Raw names match by exact case, so "Sunset" is refused where "sunset" is accepted.
        QVERIFY(!rec::parseRaw<AvatarGradient>(raw.left(1).toUpper() + raw.mid(1)));
        QVERIFY(!rec::parseRaw<AvatarGradient>(u""));
    }

    void appearanceModes()
    {
        QCOMPARE(rec::parseRaw<AppearanceMode>(u"dark"), std::optional(AppearanceMode::dark));
        QVERIFY(!rec::parseRaw<AppearanceMode>(u"Dark"));
        QVERIFY(!rec::parseRaw<AppearanceMode>(u"night"));
    }

    void applyStored_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: the key is absent
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << QVariant(QStringLiteral("dark")) << int(AppearanceMode::dark);
        QTest::newRow("light") << QVariant(QStringLiteral("light")) << int(AppearanceMode::light);
        QTest::newRow("system") << QVariant(QStringLiteral("system")) << int(AppearanceMode::system);
        // A value that does not parse falls back to following the system, the same as an absent
        // key.
        QTest::newRow("capital") << QVariant(QStringLiteral("Dark")) << int(AppearanceMode::system);
        QTest::newRow("unknown") << QVariant(QStringLiteral("night")) << int(AppearanceMode::system);
        QTest::newRow("missing") << QVariant() << int(AppearanceMode::system);
    }
    void applyStored()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("zelk.ini"));
        if (stored.isValid()) {
            // The writer lives only in this block; its destructor writes the file out before the
            // second QSettings reads it.
            QSettings writer(file, QSettings::IniFormat);
            writer.setValue(QStringLiteral("appearanceMode"), stored);
        }
        QSettings settings(file, QSettings::IniFormat);
        QCOMPARE(int(AppAppearance::storedAppearanceMode(settings)), mode);

        // The desktop prefers light; only a stored dark makes us dark.
        auto* desktop = new FakeColorScheme;
        desktop->current = ColorSchemeSource::Scheme::light;
        AppAppearance::setShared(new Appearance(desktop));
        // Starts from dark so that applyStored() has to act: if it did nothing, the light and
        // system rows would still be dark and fail below.
        AppAppearance::apply(AppearanceMode::dark);
        AppAppearance::applyStored(settings);
        QCOMPARE(AppAppearance::shared().isDark(), mode == int(AppearanceMode::dark));
        // The application palette must follow as well, so the window colour is judged dark when
        // its lightness is in the lower half of 0 to 255.
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window).lightness() < 128,
                 mode == int(AppearanceMode::dark));
        // Following the system means following its changes too.
        desktop->set(ColorSchemeSource::Scheme::dark);
        // With the desktop now dark, system turns dark and dark stays dark; only a stored light
        // holds against it.
        QCOMPARE(AppAppearance::shared().isDark(), mode != int(AppearanceMode::light));
        AppAppearance::setShared(nullptr);
    }

    // What QML binds reads the same values as C++ and follows light and dark.
    void qmlTheme()
    {
        auto* desktop = new FakeColorScheme;
        desktop->current = ColorSchemeSource::Scheme::light;
        AppAppearance::setShared(new Appearance(desktop));
        {
            // Lives in an inner block so that it is gone before the shared Appearance it follows
            // is taken away.
            UiTheme theme;
            QSignalSpy changed(&theme, &UiTheme::appearanceChanged);
            QVERIFY(!theme.isDark());
            AppAppearance::apply(AppearanceMode::dark);
            QVERIFY(theme.isDark());
            // One switch gives one signal; QML bindings re-read their colours on it.
            QCOMPARE(changed.count(), 1);
            QCOMPARE(theme.windowBackground(), AppAppearance::shared().windowBackground());
            QCOMPARE(theme.primaryLabel(), AppAppearance::shared().primaryLabel());
            QCOMPARE(theme.accentOrange(), Theme::accentOrange());
            QCOMPARE(theme.gradientEnd(u"ocean"_qs), Theme::gradientColors(AvatarGradient::ocean)[1]);
            // An unknown name falls back to sunset instead of giving an invalid colour.
            QCOMPARE(theme.gradientStart(u"no such"_qs), Theme::gradientColors(AvatarGradient::sunset)[0]);
            QCOMPARE(theme.gradientNames().size(), 8);
            const QColor tint = theme.withAlpha(Theme::statusRed(), 0.3);
            QCOMPARE(tint.rgb(), Theme::statusRed().rgb());
            // 0.3 × 255 = 76.5, which rounds to 77.
            QCOMPARE(tint.alpha(), 77);
            // The standard orange, red and green take their dark values.
            QCOMPARE(theme.systemOrange(), QColor(0xFF, 0x9F, 0x0A));
            QCOMPARE(theme.systemRed(), QColor(0xFF, 0x45, 0x3A));
            QCOMPARE(theme.systemGreen(), QColor(0x30, 0xD1, 0x58));
            AppAppearance::apply(AppearanceMode::light);
            QCOMPARE(theme.systemOrange(), QColor(0xFF, 0x95, 0x00));
            QCOMPARE(theme.systemRed(), QColor(0xFF, 0x3B, 0x30));
            QCOMPARE(theme.systemGreen(), QColor(0x34, 0xC7, 0x59));
        }
        AppAppearance::setShared(nullptr);
    }

    // The icon address carries the colour as the provider reads it back.
    void iconSource_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("url");
        QTest::newRow("opaque") << "camera.fill" << QColor(255, 107, 0) << "image://icon/camera.fill/#ff6b00";
        // Alpha goes in front here too: 128 is 80 in hex, followed by ff0000. An opaque colour
        // leaves it out.
        QTest::newRow("translucent") << "trash" << QColor(255, 0, 0, 128) << "image://icon/trash/#80ff0000";
        QTest::newRow("no name") << "" << QColor(Qt::white) << "";
    }
    void iconSource()
    {
        QFETCH(QString, name);
        QFETCH(QColor, color);
        QFETCH(QString, url);
        IconSource source;
        QSignalSpy changed(&source, &IconSource::urlChanged);
        source.setName(name);
        source.setColor(color);
        QCOMPARE(source.url().toString(), url);
        // Only whether the signal came is checked, not how often, as name and colour are set one
        // after the other. Without a name the address stays empty, and a new colour alone must not
        // announce a change.
        QCOMPARE(changed.isEmpty(), url.isEmpty());
        // What the provider is asked for: the id after the scheme and host.
        if (!url.isEmpty()) {
            // Leaves "/camera.fill/#ff6b00"; dropping the leading slash gives the id.
            const QString id = source.url().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
            // The colour starts after the first slash, so this reading relies on icon names having
            // none.
            QCOMPARE(QColor::fromString(QStringView(id).mid(id.indexOf(u'/') + 1)).rgba(), color.rgba());
        }
    }
};

ZELK_TEST_MAIN(TestTheme)
#include "tst_theme.moc"
