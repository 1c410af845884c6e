// The icon set as the views ask for it: every symbol of the table renders,
// in exactly the colour asked for.
#include "support/TestMain.h"
#include "ui/IconProvider.h"
#include "ui/IconSource.h"

#include <QFile>
#include <QGuiApplication>
#include <QTest>

namespace {

// What inkOf measures of one picture. oneColour starts true and is only ever cleared, so a blank
// picture keeps it: a test that needs something drawn has to check pixels or coverage as well.
struct Ink {
    int pixels = 0;
    // Of the alpha of every pixel.
    qint64 coverage = 0;
    bool oneColour = true;
};

// Counts painted pixels and checks each carries the colour (edges are
// partly transparent, so only opaque enough ones are compared).
Ink inkOf(const QImage& image, const QColor& colour)
{
    Ink ink;
    // One layout whatever format came in, with red, green and blue not multiplied by alpha, so
    // half-transparent edges do not read as darker.
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() == 0)
                continue;
            ++ink.pixels;
            ink.coverage += c.alpha();
            // Alpha runs to 255. Each channel may be off by 8 for rounding: for #FF6B00, whose
            // green is 107, a green from 99 to 115 passes.
            if (c.alpha() > 200
                && (qAbs(c.red() - colour.red()) > 8 || qAbs(c.green() - colour.green()) > 8
                    || qAbs(c.blue() - colour.blue()) > 8))
                ink.oneColour = false;
        }
    }
    return ink;
}

// The first space-separated field of each table line, less empty lines and those starting with
// '#'. A table that cannot be opened gives an empty list, which the caller has to notice.
QStringList tableSymbols()
{
    QFile table(QStringLiteral(ZELK_ICON_TABLE));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    QStringList symbols;
    for (const QByteArray& line : table.readAll().split('\n')) {
        if (!line.isEmpty() && line[0] != '#')
            symbols.append(QString::fromLatin1(line.split(' ').constFirst()));
    }
    return symbols;
}

} // namespace

class TestIcons : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everySymbolRendersInItsColour()
    {
        IconProvider icons;
        const QStringList symbols = tableSymbols();
        // With an empty list the loop below would pass without checking anything; this floor makes
        // an unreadable or cut table fail.
        QVERIFY(symbols.size() > 50);
        QVERIFY(symbols.contains(QStringLiteral("zzz"))); // one from the glyph font
        const QColor orange(0xFF, 0x6B, 0x00);
        for (const QString& symbol : symbols) {
            QVERIFY2(icons.knows(symbol), qPrintable(symbol));
            const QImage image = icons.render(symbol, orange, QSize(24, 24));
            QCOMPARE(image.size(), QSize(24, 24));
            const Ink ink = inkOf(image, orange);
            // A blank picture has the right size and keeps oneColour true, so some of the 576
            // pixels must be painted before the colour check says anything.
            QVERIFY2(ink.pixels > 10, qPrintable(symbol));
            QVERIFY2(ink.oneColour, qPrintable(symbol));
        }
    }

    // The symbol set has one weight; a heavier one thickens the strokes, by
    // the address's weight, and keeps the colour.
    void aHeavierWeightThickensTheStrokes()
    {
        IconProvider icons;
        const QColor grey(0x80, 0x80, 0x80);
        for (const QString& symbol : { QStringLiteral("plus"), QStringLiteral("xmark"), QStringLiteral("zzz") }) {
            // Normal weight leaves the last part out, so the ids are "plus/#808080" for regular
            // and "plus/#808080/500" for medium.
            const auto inkAt = [&](int weight) {
                QSize reported;
                const QImage image
                    = icons.requestImage(symbol + QStringLiteral("/#808080")
                                             + (weight == QFont::Normal ? QString() : u'/' + QString::number(weight)),
                                         &reported, QSize(14, 14));
                return inkOf(image, grey);
            };
            const Ink regular = inkAt(QFont::Normal);
            const Ink medium = inkAt(QFont::Medium);
            const Ink bold = inkAt(QFont::Bold);
            // The sum of alpha is compared, not the number of pixels: at 14 × 14 a slightly
            // thicker stroke may only make edge pixels it already touched more opaque. Each step
            // must add over 5 %, so rounding alone does not pass.
            QVERIFY2(medium.coverage > regular.coverage * 1.05, qPrintable(symbol));
            QVERIFY2(bold.coverage > medium.coverage * 1.05, qPrintable(symbol));
            QVERIFY2(medium.oneColour && bold.oneColour, qPrintable(symbol));
            // Lighter than regular has nothing thinner to show.
            QCOMPARE(inkAt(QFont::Light).coverage, regular.coverage);
        }
        // urlFor has to build the form that requestImage reads above: symbol, colour, then the
        // weight, left out when none is given.
        QCOMPARE(IconSource::urlFor(QStringLiteral("plus"), grey, QFont::Medium),
                 QUrl(QStringLiteral("image://icon/plus/#808080/500")));
        QCOMPARE(IconSource::urlFor(QStringLiteral("plus"), grey), QUrl(QStringLiteral("image://icon/plus/#808080")));
    }

    void requestIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("colour");
        // QSize() is -1 × -1, no size asked for, which gives the default of 16 × 16.
        QTest::newRow("plain, default size") << "pin.fill" << QSize() << QSize(16, 16) << QColor(Qt::black);
        QTest::newRow("colour") << "pin.fill/#FF6B00" << QSize(32, 32) << QSize(32, 32) << QColor(0xFF, 0x6B, 0x00);
        // Eight digits start with the alpha: 80, then the colour EF4444. The expected colour has
        // no alpha, as inkOf compares red, green and blue alone.
        QTest::newRow("alpha first") << "bell/#80EF4444" << QSize(20, 20) << QSize(20, 20) << QColor(0xEF, 0x44, 0x44);
        QTest::newRow("named colour") << "bell/white" << QSize(20, 20) << QSize(20, 20) << QColor(Qt::white);
        QTest::newRow("bad colour is black")
            << "bell/notacolour" << QSize(20, 20) << QSize(20, 20) << QColor(Qt::black);
        // A side of 0 counts as not given and takes the other's length, 28.
        QTest::newRow("one side given") << "xmark" << QSize(0, 28) << QSize(28, 28) << QColor(Qt::black);
        QTest::newRow("huge is bounded") << "xmark" << QSize(100000, 100000) << QSize(1024, 1024) << QColor(Qt::black);
        // No picture is a null QImage, whose size is 0 × 0; QSize() would be -1 × -1 and not
        // match.
        QTest::newRow("unknown") << "no.such.symbol/#FFFFFF" << QSize(20, 20) << QSize(0, 0) << QColor();
        QTest::newRow("no path tricks") << "../icons/bell" << QSize(20, 20) << QSize(0, 0) << QColor();
    }
    void requestIds()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QSize, size);
        QFETCH(QColor, colour);
        IconProvider icons;
        // Starts as -1 × -1, so the provider must write the size even where it has no picture to
        // return.
        QSize reported;
        const QImage image = icons.requestImage(id, &reported, requested);
        QCOMPARE(image.size(), size);
        QCOMPARE(reported, size);
        if (!size.isEmpty())
            QVERIFY(inkOf(image, colour).oneColour);
    }
};

// Drawing with a font needs a QGuiApplication, so the guiless macro would not do here.
ZELK_TEST_MAIN(TestIcons)
#include "tst_icons.moc"
