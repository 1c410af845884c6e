/*
 * Passes a wrap width on to a text document once both are known, whichever is set first.
 */
#include "DocumentWidth.h"

#include <QTextDocument>

DocumentWidth::DocumentWidth(QObject* parent)
    : QObject(parent)
{
}

void DocumentWidth::setDocument(QQuickTextDocument* document)
{
    if (m_document == document)
        return;
    m_document = document;
    apply();
    Q_EMIT documentChanged();
}

void DocumentWidth::setWidth(qreal width)
{
    if (qFuzzyCompare(m_width, width))
        return;
    m_width = width;
    apply();
    Q_EMIT widthChanged();
}

void DocumentWidth::apply()
{
    // The first setter to run stops here, as the width starts at -1 and the pointer empty.
    if (!m_document || m_width <= 0)
        return;
    QTextDocument* text = m_document->textDocument();
    // Setting the same width lays the whole document out again.
    if (text && text->textWidth() != m_width)
        text->setTextWidth(m_width);
}
