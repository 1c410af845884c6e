/*
 * Checks how theme colours are read from hex text, how gradient and appearance names are parsed,
 * and how a stored appearance choice reaches the application palette. The last part runs the full
 * path: a value is written to an ini file, read back, applied, and then followed through a change
 * of the desktop's own scheme. Appearance is shared static state, so each of those rows installs
 * its own and takes it away again at the end.
 */
#include "app/Theme.h"

#include "platform/Appearance.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void colorFromHex_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("hash") << "#FF6B00" << QColor(255, 107, 0);
        QTest::newRow("plain") << "FF6B00" << QColor(255, 107, 0);
        QTest::newRow("lower case, blanks") << " ff6b00 " << QColor(255, 107, 0);
        QTest::newRow("short white") << "FFF" << QColor(255, 255, 255);
        // Each digit of the short form is doubled: F80 becomes FF 88 00, which is 255, 136, 0.
        QTest::newRow("short doubled") << "F80" << QColor(255, 136, 0);
        // Eight digits put alpha first: 80 is 128, then FF 00 00 is red.
        QTest::newRow("alpha first") << "80FF0000" << QColor(255, 0, 0, 128);
        // A length other than 3, 6 or 8 gives opaque black.
        QTest::newRow("five digits") << "FF6B0" << QColor(0, 0, 0);
        QTest::newRow("empty") << "" << QColor(0, 0, 0);
        QTest::newRow("no digit") << "GGGGGG" << QColor(0, 0, 0);
        // Three characters, so the short form applies. Reading stops at G with the value 0x12,
        // whose digits 0, 1, 2 double to 00 11 22.
        QTest::newRow("stops at non-digit") << "12G" << QColor(0, 17, 34);
        // Only the ends are trimmed, so seven characters remain, and that is no accepted length.
        QTest::newRow("inner hyphen kept") << "#FF-6B00" << QColor(0, 0, 0);
        // The prefix counts towards the length and makes eight characters, so the text is read
        // with alpha, which comes out as 0.
        QTest::newRow("0x prefix counts") << "0x123456" << QColor(18, 52, 86, 0);
        QTest::newRow("trailing punctuation") << "#FF6B00;" << QColor(255, 107, 0);
        // A combining mark is alphanumeric and joins its letter into one character.
        QTest::newRow("combining mark") << QString::fromUtf8("FFe\u0301") << QColor(255, 255, 238);
    }
    void colorFromHex()
    {
        QFETCH(QString, hex);
        QFETCH(QColor, expected);
        QCOMPARE(Theme::colorFromHex(hex).rgba(), expected.rgba());
    }

    void gradients()
    {
        // Raw names match exactly, case included.
        QCOMPARE(rec::parseRaw<AvatarGradient>(u"slate"), std::optional(AvatarGradient::slate));
        QVERIFY(!rec::parseRaw<AvatarGradient>(u"Sunset"));
        QVERIFY(!rec::parseRaw<AvatarGradient>(u""));
        const auto sunset = Theme::gradientColors(AvatarGradient::sunset);
        QCOMPARE(sunset[0], QColor(255, 107, 0));
        QCOMPARE(sunset[1], Theme::statusRed());
        for (const auto& [gradient, raw] : rec::EnumTraits<AvatarGradient>::table)
            QVERIFY(Theme::gradientColors(gradient)[0].alpha() == 255);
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
            // The writer is destroyed at the end of this block, which saves the value before the
            // reader below opens the file.
            QSettings writer(file, QSettings::IniFormat);
            writer.setValue(QStringLiteral("appearanceMode"), stored);
        }
        QSettings settings(file, QSettings::IniFormat);
        QCOMPARE(int(Theme::storedAppearanceMode(settings)), mode);

        // The desktop prefers light; only a stored dark makes us dark.
        auto* desktop = new FakeColorScheme;
        desktop->current = ColorSchemeSource::Scheme::light;
        Theme::setAppearance(new Appearance(desktop));
        // Starting from dark means that applyStored has to make a real change in the light and
        // system rows.
        Theme::apply(AppearanceMode::dark);
        Theme::applyStored(settings);
        QCOMPARE(Theme::appearance().isDark(), mode == int(AppearanceMode::dark));
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window).lightness() < 128,
                 mode == int(AppearanceMode::dark));
        // Following the system means following its changes too.
        desktop->set(ColorSchemeSource::Scheme::dark);
        // The desktop is now dark: a stored dark stays dark, system follows, and only a stored
        // light holds out.
        QCOMPARE(Theme::appearance().isDark(), mode != int(AppearanceMode::light));
        Theme::setAppearance(nullptr);
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
