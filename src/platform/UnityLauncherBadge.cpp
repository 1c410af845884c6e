/*
 * Sends the badge count to the launcher as an "Update" signal on the bus, where only a label that
 * parses as a positive whole number is shown.
 */
#include "DockBadge.h"

#include <QDBusMessage>
#include <QVariantMap>

UnityLauncherBadge::UnityLauncherBadge(QDBusConnection bus, QString appUri)
    : m_bus(std::move(bus))
    , m_appUri(std::move(appUri))
{
}

void UnityLauncherBadge::setBadgeLabel(std::optional<QString> label)
{
    if (!m_bus.isConnected())
        return;
    bool isNumber = false;
    const qint64 count = label ? label->toLongLong(&isNumber) : 0;
    // A label of "7" shows 7, while "0", "-2", a text such as "new" or no label at all sends count
    // 0 with the badge hidden.
    const bool visible = isNumber && count > 0;
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(visible ? count : 0));
    properties.insert(QStringLiteral("count-visible"), visible);
    QDBusMessage signal = QDBusMessage::createSignal(QString(kPath), QString(kInterface), QStringLiteral("Update"));
    signal.setArguments({ m_appUri, properties });
    m_bus.send(signal);
}
