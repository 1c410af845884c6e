/*
 * Supplies the colours, fonts and avatar gradients of the interface. Fixed colours are written as
 * hex strings and go through colorFromHex(), while the system colours are picked by a dark flag.
 * UiTheme holds no colours of its own: its getters read the shared appearance at each call, and
 * its change signal is passed on so that readers ask again.
 */
#include "ui/Theme.h"

#include "model/Record.h"
#include "platform/Appearance.h"
#include "ui/AppAppearance.h"

#include <QFontDatabase>
#include <QTextBoundaryFinder>

namespace {

// Marks count too, so trimming does not cut a combining mark off the end of the text.
bool isAlphanumeric(QChar c) { return c.isLetterOrNumber() || c.isMark(); }

// Counts what a reader sees as characters (grapheme clusters), not code units.
qsizetype characterCount(const QString& s)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Reads hex digits from the start, after an optional 0x; stops at the first
// non-digit and answers 0 when there is none.
quint64 scanHex(QStringView s)
{
    if (s.startsWith(u"0x", Qt::CaseInsensitive))
        s = s.mid(2);
    quint64 value = 0;
    for (QChar c : s) {
        const int digit = hexDigit(c);
        if (digit < 0)
            break;
        // Each digit moves the earlier ones up four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
        value = (value << 4) | quint64(digit);
    }
    return value;
}

// A name that does not parse gives sunset, so the callers always have a gradient to draw.
AvatarGradient gradientOrFirst(const QString& name)
{
    return rec::parseRaw<AvatarGradient>(name).value_or(AvatarGradient::sunset);
}

} // namespace

namespace Theme {

// Trims punctuation and spaces from both ends, then lets the number of characters left decide the
// layout. "#FF6B00" becomes "FF6B00", six characters, which gives red 255, green 107, blue 0 and
// full opacity.
QColor colorFromHex(QStringView hex)
{
    qsizetype start = 0;
    qsizetype end = hex.size();
    while (start < end && !isAlphanumeric(hex[start]))
        ++start;
    while (end > start && !isAlphanumeric(hex[end - 1]))
        --end;
    const QString trimmed = hex.mid(start, end - start).toString();
    const quint64 v = scanHex(trimmed);

    int a = 255, r = 0, g = 0, b = 0;
    switch (characterCount(trimmed)) {
    case 8:
        // Eight digits put alpha first: "80FF0000" is red at alpha 128, not a colour that ends in
        // its alpha.
        a = int(v >> 24 & 0xFF);
        r = int(v >> 16 & 0xFF);
        g = int(v >> 8 & 0xFF);
        b = int(v & 0xFF);
        break;
    case 6:
        r = int(v >> 16 & 0xFF);
        g = int(v >> 8 & 0xFF);
        b = int(v & 0xFF);
        break;
    case 3:
        // Times 17 repeats the digit, as in 0xF * 17 = 0xFF and 0x8 * 17 = 0x88, so the short form
        // reaches the full range.
        r = int(v >> 8 & 0xF) * 17;
        g = int(v >> 4 & 0xF) * 17;
        b = int(v & 0xF) * 17;
        break;
    // Any other length, the empty string included, keeps the starting values and comes out as
    // opaque black.
    default:
        break;
    }
    return QColor(r, g, b, a);
}

const QColor& accentOrange()
{
    // Parsed on the first call and kept, which is why a reference can be returned; the other fixed
    // colours below do the same.
    static const QColor c = colorFromHex(u"FF6B00");
    return c;
}
const QColor& statusGreen()
{
    static const QColor c = colorFromHex(u"22C55E");
    return c;
}
const QColor& statusRed()
{
    static const QColor c = colorFromHex(u"EF4444");
    return c;
}
const QColor& statusAmber()
{
    static const QColor c = colorFromHex(u"F59E0B");
    return c;
}

QColor systemOrange(bool dark) { return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00); }
QColor systemRed(bool dark) { return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30); }
QColor systemGreen(bool dark) { return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59); }

QFont font(int pointSize, QFont::Weight weight, bool mono)
{
    QFont f = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Pixels, as every other size of the screens is given.
    f.setPixelSize(pointSize);
    f.setWeight(weight);
    return f;
}

std::array<QColor, 2> gradientColors(AvatarGradient gradient)
{
    // Every case returns, so the black pair after the switch is reached only by a value that none
    // of them names.
    switch (gradient) {
    case AvatarGradient::sunset:
        return { colorFromHex(u"FF6B00"), colorFromHex(u"EF4444") };
    case AvatarGradient::ocean:
        return { colorFromHex(u"3B82F6"), colorFromHex(u"06B6D4") };
    case AvatarGradient::forest:
        return { colorFromHex(u"22C55E"), colorFromHex(u"14B8A6") };
    case AvatarGradient::lavender:
        return { colorFromHex(u"8B5CF6"), colorFromHex(u"EC4899") };
    case AvatarGradient::midnight:
        return { colorFromHex(u"1E3A5F"), colorFromHex(u"6366F1") };
    case AvatarGradient::ember:
        return { colorFromHex(u"EF4444"), colorFromHex(u"F59E0B") };
    case AvatarGradient::mint:
        return { colorFromHex(u"34D399"), colorFromHex(u"A7F3D0") };
    case AvatarGradient::slate:
        return { colorFromHex(u"475569"), colorFromHex(u"94A3B8") };
    }
    return { QColor(Qt::black), QColor(Qt::black) };
}

QStringList avatarGradientNames()
{
    QStringList names;
    // Names come in the order of the enum's table, so a gradient added there shows up here without
    // a change. The size is passed along, so the raw text need not end in a null.
    for (const auto& [value, raw] : rec::EnumTraits<AvatarGradient>::table)
        names.append(QString::fromLatin1(raw.data(), qsizetype(raw.size())));
    return names;
}

QString monoFamily()
{
    // Asked for once and kept for the run, unlike font(), which queries the system font at each
    // call.
    static const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return family;
}

QString emojiFamily() { return QStringLiteral("Noto Color Emoji"); }

} // namespace Theme

UiTheme::UiTheme(QObject* parent)
    : QObject(parent)
    , m_appearance(AppAppearance::shared())
{
    // One signal covers all the colours here, systemBlue included, as it too is chosen by
    // isDark().
    connect(&m_appearance, &Appearance::isDarkChanged, this, &UiTheme::appearanceChanged);
}

bool UiTheme::isDark() const { return m_appearance.isDark(); }
QColor UiTheme::windowBackground() const { return m_appearance.windowBackground(); }
QColor UiTheme::controlBackground() const { return m_appearance.controlBackground(); }
QColor UiTheme::primaryLabel() const { return m_appearance.primaryLabel(); }
QColor UiTheme::secondaryLabel() const { return m_appearance.secondaryLabel(); }
QColor UiTheme::separatorLine() const { return m_appearance.separatorLine(); }
QColor UiTheme::systemBlue() const { return isDark() ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF); }

// Element 0 of the pair is the start and element 1 the end, so swapping the colours in
// gradientColors() turns the gradient round.
QColor UiTheme::gradientStart(const QString& name) const { return Theme::gradientColors(gradientOrFirst(name))[0]; }
QColor UiTheme::gradientEnd(const QString& name) const { return Theme::gradientColors(gradientOrFirst(name))[1]; }

// Replaces the alpha rather than scaling it: a colour at 0.5 asked for 0.5 stays at 0.5 and does
// not drop to 0.25.
QColor UiTheme::withAlpha(const QColor& color, qreal alpha) const
{
    QColor tinted = color;
    tinted.setAlphaF(float(alpha));
    return tinted;
}
