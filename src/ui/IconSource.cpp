#include "ui/IconSource.h"

IconSource::IconSource(QObject* parent)
    : QObject(parent)
{
}

QUrl IconSource::urlFor(const QString& name, const QColor& color)
{
    if (name.isEmpty())
        return {};
    const QString colour = color.alpha() == 255 ? color.name(QColor::HexRgb) : color.name(QColor::HexArgb);
    return QUrl(QStringLiteral("image://icon/") + name + u'/' + colour);
}

void IconSource::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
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

void IconSource::update()
{
    const QUrl next = urlFor(m_name, m_color);
    if (next == m_url)
        return;
    m_url = next;
    Q_EMIT urlChanged();
}
