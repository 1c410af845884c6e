#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace devserver {

// A device that receives push notifications for a user.
struct DevDevice {
    QString id;
    QString userId;
    QString platform;
    QString token;
    QString bundleId;
};

struct DevNotificationPrefs {
    bool notificationsEnabled = true;
    bool emailRemindersEnabled = true;
    std::optional<QString> dndStart;
    std::optional<QString> dndEnd;
};

// What the workspace's subscription looks like; a workspace without one has
// billing switched off.
struct DevBilling {
    bool billingEnabled = false;
    QString status = QStringLiteral("none");
    std::optional<QDateTime> currentPeriodEnd;
    bool cancelAtPeriodEnd = false;
    std::optional<QDateTime> gracePeriodEndsAt;
    bool hasStripeSubscription = false;
};

// A checkout or portal page handed out by the billing procedures: its id is
// random, used once and short-lived.
struct DevBillingPage {
    enum class Kind { checkout, portal };
    Kind kind = Kind::checkout;
    QString organizationId;
    QDateTime expiresAt;
};

struct AccountStore {
    static constexpr qint64 kBillingPageSeconds = 30 * 60;

    QList<DevDevice> devices;
    // By user id; a user without an entry has the defaults.
    QHash<QString, DevNotificationPrefs> preferences;
    // By workspace id.
    QHash<QString, DevBilling> billing;
    // Off for the whole deployment: every status answers billingEnabled false.
    bool billingDisabled = false;
    // By page id.
    QHash<QString, DevBillingPage> billingPages;
    // Tests: a new avatar replaces the picture behind the user's current
    // address instead of getting an address of its own.
    bool avatarKeepsAddress = false;

    QList<DevDevice> devicesOf(const QString& userId) const
    {
        QList<DevDevice> out;
        for (const DevDevice& d : devices) {
            if (d.userId == userId)
                out.append(d);
        }
        return out;
    }
};

} // namespace devserver
