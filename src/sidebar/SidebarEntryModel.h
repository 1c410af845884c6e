#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The drop decision of one sidebar entry: which pinned order a drop onto it
// asks for. It reorders nothing itself; the sidebar applies the new list.
class SidebarEntryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString conversationId READ conversationId WRITE setConversationId NOTIFY conversationIdChanged)
    Q_PROPERTY(QList<QString> pinnedIds READ pinnedIds WRITE setPinnedIds NOTIFY pinnedIdsChanged)

public:
    explicit SidebarEntryModel(QObject* parent = nullptr);

    QString conversationId() const { return m_conversationId; }
    void setConversationId(const QString& id);
    QStringList pinnedIds() const { return m_pinnedIds; }
    void setPinnedIds(const QStringList& ids);

    // The first text counts; whether the drop was taken.
    Q_INVOKABLE bool handleDrop(const QStringList& texts);

Q_SIGNALS:
    void conversationIdChanged();
    void pinnedIdsChanged();
    void reorderPins(const QStringList& conversationIds);

private:
    QString m_conversationId;
    QStringList m_pinnedIds;
};
