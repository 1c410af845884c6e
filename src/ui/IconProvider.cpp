#include "IconProvider.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QSvgRenderer>

namespace {

QString svgPath(const QString& symbol) { return QStringLiteral(":/icons/") + symbol + QStringLiteral(".svg"); }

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
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    const QString symbol = slash < 0 ? id : id.left(slash);
    QColor color(Qt::black);
    if (slash >= 0) {
        const QColor asked = QColor::fromString(QStringView(id).mid(slash + 1));
        if (asked.isValid())
            color = asked;
    }
    QSize want = requestedSize;
    if (want.width() <= 0 && want.height() <= 0)
        want = QSize(defaultSize, defaultSize);
    else if (want.width() <= 0)
        want.setWidth(want.height());
    else if (want.height() <= 0)
        want.setHeight(want.width());
    QImage image = render(symbol, color, want);
    if (size)
        *size = image.size();
    return image;
}

QImage IconProvider::render(const QString& symbol, const QColor& color, QSize size) const
{
    // Beyond any icon a view shows; keeps a hostile size from eating memory.
    size = size.boundedTo(QSize(1024, 1024));
    if (size.isEmpty())
        return {};
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);

    if (const auto glyph = m_glyphs.constFind(symbol); glyph != m_glyphs.constEnd()) {
        if (glyphFamily().isEmpty())
            return {};
        QFont font(glyphFamily());
        font.setPixelSize(qMin(size.width(), size.height()));
        QPainter p(&mask);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(mask.rect(), Qt::AlignCenter, QString::fromUcs4(&*glyph, 1));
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
    svg.render(&p, box);
    p.end();
    return tinted(mask, color);
}
