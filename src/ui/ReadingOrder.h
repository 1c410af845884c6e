#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// Keeps a list's rows in the order they are drawn, top to bottom, among
// their parent's children. Screen readers walk children in that order, and
// a list makes and reuses its rows in whatever order it scrolls (a chat list
// that grows upwards makes its newest row first). Only the children's order
// changes: rows side by side do not overlap, so nothing is drawn differently.
class ReadingOrder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* container READ container WRITE setContainer NOTIFY containerChanged)

public:
    explicit ReadingOrder(QObject* parent = nullptr);

    QQuickItem* container() const { return m_container; }
    void setContainer(QQuickItem* container);

    // Sorts on the next turn of the event loop, once for any number of calls.
    Q_INVOKABLE void schedule();
    // Sorts now; true when anything moved.
    Q_INVOKABLE bool apply();

Q_SIGNALS:
    void containerChanged();

private:
    QPointer<QQuickItem> m_container;
    QTimer m_timer;
};
