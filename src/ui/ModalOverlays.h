#pragma once

#include <QObject>
#include <QSet>
#include <QtQml/qqmlregistration.h>

// The modal sheets and dialogs open over one window's content, which is
// covered for readers while any is (see ReaderScope).
class ModalOverlays : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool anyOpen READ anyOpen NOTIFY anyOpenChanged)

public:
    using QObject::QObject;

    bool anyOpen() const { return !m_open.isEmpty(); }
    // An overlay that goes while open is forgotten with it.
    Q_INVOKABLE void setOpen(QObject* overlay, bool open);

Q_SIGNALS:
    void anyOpenChanged();

private:
    QSet<QObject*> m_open;
};
