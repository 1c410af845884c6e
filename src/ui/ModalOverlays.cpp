/*
 * Keeps a set of the open overlays and signals only when it turns empty or stops being so.
 */
#include "ModalOverlays.h"

void ModalOverlays::setOpen(QObject* overlay, bool open)
{
    if (!overlay || m_open.contains(overlay) == open)
        return;
    // With one overlay open, a second one opening leaves this true and emits nothing.
    const bool was = anyOpen();
    if (open) {
        m_open.insert(overlay);
        connect(overlay, &QObject::destroyed, this, [this](QObject* gone) { setOpen(gone, false); });
    } else {
        m_open.remove(overlay);
        disconnect(overlay, &QObject::destroyed, this, nullptr);
    }
    if (anyOpen() != was)
        Q_EMIT anyOpenChanged();
}
