/*
 * Holds the send button's state and decides when it sends and when it animates. A click goes
 * through the enabled check, whereas a pulse animates regardless of it and sends nothing.
 */
#include "SendButtonModel.h"

#include "model/LocalizedText.h"

#include <QPointer>

SendButtonModel::SendButtonModel(QObject* parent)
    : QObject(parent)
{
}

void SendButtonModel::setIsEnabled(bool enabled)
{
    if (m_isEnabled == enabled)
        return;
    m_isEnabled = enabled;
    Q_EMIT isEnabledChanged();
}

void SendButtonModel::setSendPulse(bool pulse)
{
    // A second pulse before the reset changes nothing, so it starts no second animation.
    if (m_sendPulse == pulse)
        return;
    m_sendPulse = pulse;
    Q_EMIT sendPulseChanged();
    if (!pulse)
        return;
    Q_EMIT animationRequested();
    // Queued so that listeners see the pulse as true before it falls back. The reset uses the
    // setter again, which announces the change and returns before asking for another animation.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer(this)] {
            if (self)
                self->setSendPulse(false);
        },
        Qt::QueuedConnection);
}

QString SendButtonModel::accessibleName() const
{
    // Off is the button's disabled state, which readers are told of; the
    // name does not say it again.
    return text::localized("Composer", "Send message");
}

void SendButtonModel::click()
{
    // Checked here as well, since QML can invoke this whatever the button looks like.
    if (!m_isEnabled)
        return;
    Q_EMIT action();
    Q_EMIT animationRequested();
}
