#include "IconProvider.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace {

QString svgPath(const QString& symbol) { return QStringLiteral(":/icons/") + symbol + QStringLiteral(".svg"); }

// Strokes grow by this share of the icon's side per weight step above the
// regular (Font.Medium is one step of 100).
constexpr double kGrowthPerWeightStep = 1.0 / 70;

// Where a heavier weight draws the symbol again: around a circle of
// `radius`, so each stroke grows by that much on every side, as a heavier
// cut of the same drawing would. Just the symbol's own place for none.
QList<QPointF> strokeOffsets(double radius)
{
    QList<QPointF> offsets { QPointF() };
    if (radius <= 0)
        return offsets;
    constexpr int kDirections = 12;
    for (int i = 0; i < kDirections; ++i) {
        const double angle = 2 * M_PI * i / kDirections;
        offsets.append(QPointF(radius * std::cos(angle), radius * std::sin(angle)));
    }
    return offsets;
}

// The glyphs come as white-on-transparent masks; the colour goes on last.
QImage tinted(QImage mask, const QColor& color)
{
    QPainter p(&mask);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(mask.rect(), color);
    return mask;
}

} // namespace

IconProvider::IconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
    QFile table(QStringLiteral(":/icons/glyphs.txt"));
    if (table.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            bool ok = false;
            const uint code = parts.size() == 2 ? parts[1].toUInt(&ok, 16) : 0;
            if (ok)
                m_glyphs.insert(QString::fromLatin1(parts[0]), char32_t(code));
        }
    }
}

const QString& IconProvider::glyphFamily() const
{
    // Requests may come from the image reader's thread.
    std::call_once(m_fontAdded, [this] {
        const int font = QFontDatabase::addApplicationFont(QStringLiteral(":/icons/MaterialIcons-Regular.ttf"));
        if (font >= 0 && !QFontDatabase::applicationFontFamilies(font).isEmpty())
            m_glyphFamily = QFontDatabase::applicationFontFamilies(font).constFirst();
    });
    return m_glyphFamily;
}

bool IconProvider::knows(const QString& symbol) const
{
    return m_glyphs.contains(symbol) || QFile::exists(svgPath(symbol));
}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const QStringList parts = id.split(QLatin1Char('/'));
    const QString symbol = parts.value(0);
    QColor color(Qt::black);
    if (parts.size() > 1) {
        const QColor asked = QColor::fromString(parts.at(1));
        if (asked.isValid())
            color = asked;
    }
    int weight = QFont::Normal;
    if (parts.size() > 2) {
        bool ok = false;
        const int asked = parts.at(2).toInt(&ok);
        if (ok)
            weight = std::clamp(asked, int(QFont::Thin), int(QFont::Black));
    }
    QSize want = requestedSize;
    if (want.width() <= 0 && want.height() <= 0)
        want = QSize(defaultSize, defaultSize);
    else if (want.width() <= 0)
        want.setWidth(want.height());
    else if (want.height() <= 0)
        want.setHeight(want.width());
    QImage image = render(symbol, color, want, weight);
    if (size)
        *size = image.size();
    return image;
}

QImage IconProvider::render(const QString& symbol, const QColor& color, QSize size, int weight) const
{
    // Beyond any icon a view shows; keeps a hostile size from eating memory.
    size = size.boundedTo(QSize(1024, 1024));
    if (size.isEmpty())
        return {};
    const double growth
        = std::max(0, weight - int(QFont::Normal)) / 100.0 * kGrowthPerWeightStep * qMin(size.width(), size.height());
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    // Drawn as vectors at each offset: an image shifted by a fraction of a
    // pixel would be moved by a whole one or not at all.
    const QList<QPointF> offsets = strokeOffsets(growth);

    if (const auto glyph = m_glyphs.constFind(symbol); glyph != m_glyphs.constEnd()) {
        if (glyphFamily().isEmpty())
            return {};
        QFont font(glyphFamily());
        font.setPixelSize(qMin(size.width(), size.height()));
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_Lighten);
        p.setFont(font);
        p.setPen(Qt::white);
        for (const QPointF& offset : offsets)
            p.drawText(QRectF(mask.rect()).translated(offset), Qt::AlignCenter, QString::fromUcs4(&*glyph, 1));
        p.end();
        return tinted(mask, color);
    }

    if (!QFile::exists(svgPath(symbol)))
        return {};
    QSvgRenderer svg(svgPath(symbol));
    if (!svg.isValid())
        return {};
    // Square glyphs, centred in whatever box the view asks for.
    const int side = qMin(size.width(), size.height());
    const QRectF box((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side);
    QPainter p(&mask);
    p.setCompositionMode(QPainter::CompositionMode_Lighten);
    for (const QPointF& offset : offsets)
        svg.render(&p, box.translated(offset));
    p.end();
    return tinted(mask, color);
}
