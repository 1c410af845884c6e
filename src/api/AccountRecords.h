/*
 * Describes two server replies as plain value structs. Each struct ties its members to wire keys
 * in a static table, where req marks a key that has to be present and opt one that may be missing,
 * and leaves its comparison to rec::equal. A member added to a struct needs a row in the table as
 * well, or no key is tied to it.
 */
#pragma once

#include "model/Record.h"

#include <QString>

#include <optional>

// Replies of "billing.status" and "notification.preferences".

struct BillingResponse {
    bool billingEnabled = false;
    QString status;
    std::optional<QString> currentPeriodEnd;
    bool cancelAtPeriodEnd = false;
    // Kept as the ISO 8601 text received; whoever reads it parses it.
    std::optional<QString> gracePeriodEndsAt;
    bool hasStripeSubscription = false;

    static constexpr const char* kTypeName = "BillingResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("billingEnabled", &BillingResponse::billingEnabled),
            req("status", &BillingResponse::status),
            opt("currentPeriodEnd", &BillingResponse::currentPeriodEnd),
            req("cancelAtPeriodEnd", &BillingResponse::cancelAtPeriodEnd),
            opt("gracePeriodEndsAt", &BillingResponse::gracePeriodEndsAt),
            req("hasStripeSubscription", &BillingResponse::hasStripeSubscription),
        };
        return table;
    }
    friend bool operator==(const BillingResponse& a, const BillingResponse& b) { return rec::equal(a, b); }
};

struct PrefsResponse {
    // Starts as true, unlike the flags of BillingResponse, so a default-built record has
    // notifications on.
    bool notificationsEnabled = true;
    // Start and end are separate optional rows, so a record can hold one without the other.
    std::optional<QString> dndStart;
    std::optional<QString> dndEnd;

    static constexpr const char* kTypeName = "PrefsResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("notificationsEnabled", &PrefsResponse::notificationsEnabled),
            opt("dndStart", &PrefsResponse::dndStart),
            opt("dndEnd", &PrefsResponse::dndEnd),
        };
        return table;
    }
    friend bool operator==(const PrefsResponse& a, const PrefsResponse& b) { return rec::equal(a, b); }
};
