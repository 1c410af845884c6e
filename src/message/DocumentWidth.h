#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

// Hands a text view's document the width it wraps at while the view is
// still being made. Qt 6.4's TextEdit lays a text given before it is
// complete out with no width first, then again at its own; told the width
// first, the document is laid out once.
class DocumentWidth : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY widthChanged)

public:
    explicit DocumentWidth(QObject* parent = nullptr);

    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);
    qreal width() const { return m_width; }
    void setWidth(qreal width);

Q_SIGNALS:
    void documentChanged();
    void widthChanged();

private:
    void apply();

    QPointer<QQuickTextDocument> m_document;
    qreal m_width = -1;
};
