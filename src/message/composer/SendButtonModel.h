#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The send button's rules: a click on an enabled button sends and then
// animates; a pulse set by the owner animates and is set back to false on
// the next turn of the event loop.
class SendButtonModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool sendPulse READ sendPulse WRITE setSendPulse NOTIFY sendPulseChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY isEnabledChanged)

public:
    explicit SendButtonModel(QObject* parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    void setIsEnabled(bool enabled);
    bool sendPulse() const { return m_sendPulse; }
    void setSendPulse(bool pulse);
    QString accessibleName() const;

    Q_INVOKABLE void click();

Q_SIGNALS:
    void isEnabledChanged();
    void sendPulseChanged();
    void action();
    // The dip, the pop and the ripple; a new one starts the sequence again.
    void animationRequested();

private:
    bool m_isEnabled = false;
    bool m_sendPulse = false;
};
