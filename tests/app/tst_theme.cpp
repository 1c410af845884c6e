#include "app/Theme.h"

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
        QTest::newRow("short doubled") << "F80" << QColor(255, 136, 0);
        QTest::newRow("alpha first") << "80FF0000" << QColor(255, 0, 0, 128);
        QTest::newRow("five digits") << "FF6B0" << QColor(0, 0, 0);
        QTest::newRow("empty") << "" << QColor(0, 0, 0);
        QTest::newRow("no digit") << "GGGGGG" << QColor(0, 0, 0);
        QTest::newRow("stops at non-digit") << "12G" << QColor(0, 17, 34);
        QTest::newRow("inner hyphen kept") << "#FF-6B00" << QColor(0, 0, 0);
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
};

QTEST_GUILESS_MAIN(TestTheme)
#include "tst_theme.moc"
