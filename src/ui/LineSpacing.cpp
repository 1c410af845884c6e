/*
 * Writes the spacing into the format of every text block. A new document, a new spacing and each
 * contentsChanged signal all lead to apply(), and m_applying stops the pass from starting itself
 * again through its own writes.
 */
#include "ui/LineSpacing.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

LineSpacing::LineSpacing(QObject* parent)
    : QObject(parent)
{
}

void LineSpacing::setDocument(QQuickTextDocument* document)
{
    if (m_document == document)
        return;
    // Without this the old document's edits would go on starting passes over the new one.
    QObject::disconnect(m_watch);
    m_document = document;
    if (QTextDocument* text = document ? document->textDocument() : nullptr)
        m_watch = connect(text, &QTextDocument::contentsChanged, this, &LineSpacing::apply);
    apply();
    Q_EMIT documentChanged();
}

void LineSpacing::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(m_spacing, spacing))
        return;
    m_spacing = spacing;
    apply();
    Q_EMIT spacingChanged();
}

void LineSpacing::apply()
{
    QTextDocument* text = m_document ? m_document->textDocument() : nullptr;
    // Setting a block's format changes the document again.
    if (!text || m_applying)
        return;
    m_applying = true;
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        // Blocks that already have the spacing are skipped, so a pass over a fully spaced document
        // writes nothing.
        if (format.lineHeightType() == QTextBlockFormat::LineDistanceHeight && format.lineHeight() == m_spacing)
            continue;
        format.setLineHeight(m_spacing, QTextBlockFormat::LineDistanceHeight);
        QTextCursor(block).setBlockFormat(format);
    }
    m_applying = false;
}
