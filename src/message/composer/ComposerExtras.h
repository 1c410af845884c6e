#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>
#include <QtQml/qqmlregistration.h>

// The staged attachments as rows keyed by their object: a new list from the
// chat screen moves, inserts and removes rows, so the tiles that stay keep
// their state (the hovered remove button among it).
class AttachmentStripModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // StagedAttachment objects, in order.
    Q_PROPERTY(QVariantList attachments READ attachmentValues WRITE setAttachmentValues NOTIFY attachmentsChanged)
    Q_PROPERTY(int count READ count NOTIFY attachmentsChanged)

public:
    enum Role { AttachmentRole = Qt::UserRole + 1 };

    explicit AttachmentStripModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QList<QObject*> attachments() const;
    void setAttachments(const QList<QObject*>& next);
    QVariantList attachmentValues() const;
    void setAttachmentValues(const QVariantList& values);
    int count() const { return int(m_rows.size()); }

Q_SIGNALS:
    void attachmentsChanged();

private:
    QList<QPointer<QObject>> m_rows;
};

// Gives the emoji of a plain-text field the colour emoji family: the field's
// own font would take DejaVu's black glyphs for many of them.
class EmojiFontHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ quickDocument WRITE setQuickDocument NOTIFY documentChanged)

public:
    explicit EmojiFontHighlighter(QObject* parent = nullptr);

    QQuickTextDocument* quickDocument() const { return m_quickDocument; }
    void setQuickDocument(QQuickTextDocument* document);

Q_SIGNALS:
    void documentChanged();

protected:
    void highlightBlock(const QString& text) override;

private:
    QPointer<QQuickTextDocument> m_quickDocument;
};
