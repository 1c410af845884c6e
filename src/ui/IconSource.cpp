/*
 * Each setter stores its value, signals it, then lets update() rebuild the address from all three;
 * urlChanged goes out only when the result differs.
 */
#include "ui/IconSource.h"

IconSource::IconSource(QObject* parent)
    : QObject(parent)
{
}

QUrl IconSource::urlFor(const QString& name, const QColor& color, int weight)
{
    if (name.isEmpty())
        return {};
    // Orange at alpha 128 gives #80ff6b00, fully opaque #ff6b00.
    const QString colour = color.alpha() == 255 ? color.name(QColor::HexRgb) : color.name(QColor::HexArgb);
    QString address = QStringLiteral("image://icon/") + name + u'/' + colour;
    if (weight != QFont::Normal)
        address += u'/' + QString::number(weight);
    return QUrl(address);
}

void IconSource::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    // Directly connected handlers still read the old url here, since update() runs afterwards.
    Q_EMIT nameChanged();
    update();
}

void IconSource::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void IconSource::setWeight(int weight)
{
    if (weight == m_weight)
        return;
    m_weight = weight;
    Q_EMIT weightChanged();
    update();
}

void IconSource::update()
{
    const QUrl next = urlFor(m_name, m_color, m_weight);
    // While the name is empty, colour and weight changes end here.
    if (next == m_url)
        return;
    m_url = next;
    Q_EMIT urlChanged();
}
