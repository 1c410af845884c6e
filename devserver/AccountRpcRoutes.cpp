#include "AuthRoutes.h"
#include "JsonInput.h"
#include "Routes.h"

#include "model/Record.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

namespace devserver {

namespace {

// The platforms whose tokens the push service takes.
bool isPushPlatform(const QString& platform)
{
    return platform == QLatin1StringView("MACOS") || platform == QLatin1StringView("IOS");
}

// Lower-case hexadecimal, two digits per byte, at most 256 bytes.
bool isDeviceToken(const QString& token)
{
    static const QRegularExpression rule(QStringLiteral("^(?:[0-9a-f]{2}){1,256}$"));
    return rule.match(token).hasMatch();
}

QJsonObject prefsJson(const DevNotificationPrefs& prefs)
{
    QJsonObject json { { QStringLiteral("notificationsEnabled"), prefs.notificationsEnabled } };
    if (prefs.dndStart)
        json.insert(QStringLiteral("dndStart"), *prefs.dndStart);
    if (prefs.dndEnd)
        json.insert(QStringLiteral("dndEnd"), *prefs.dndEnd);
    return json;
}

QJsonObject billingJson(const DevBilling& billing)
{
    QJsonObject json { { QStringLiteral("billingEnabled"), billing.billingEnabled },
                       { QStringLiteral("status"), billing.status },
                       { QStringLiteral("cancelAtPeriodEnd"), billing.cancelAtPeriodEnd },
                       { QStringLiteral("hasStripeSubscription"), billing.hasStripeSubscription } };
    if (billing.currentPeriodEnd)
        json.insert(QStringLiteral("currentPeriodEnd"), rec::encode(*billing.currentPeriodEnd));
    if (billing.gracePeriodEndsAt)
        json.insert(QStringLiteral("gracePeriodEndsAt"), rec::encode(*billing.gracePeriodEndsAt));
    return json;
}

HttpReply registerDevice(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    auto body = jsonObjectBody(request);
    if (auto* refused = std::get_if<HttpReply>(&body))
        return *refused;
    const QJsonObject& o = std::get<QJsonObject>(body);
    const std::optional<QString> platform = requiredString(o, QLatin1StringView("platform"));
    const std::optional<QString> token = requiredString(o, QLatin1StringView("token"));
    const std::optional<QString> bundleId = requiredString(o, QLatin1StringView("bundleId"));
    if (!platform || !token || !bundleId)
        return HttpReply::error(400, QStringLiteral("A platform, a token and a bundleId are required"));
    if (!isPushPlatform(*platform))
        return HttpReply::error(400, QStringLiteral("Unknown platform"));
    if (!isDeviceToken(*token))
        return HttpReply::error(400, QStringLiteral("A device token is lower-case hexadecimal, two digits per byte"));

    // A token names one device: registering it again moves it to this user.
    QList<DevDevice>& devices = state.accounts.devices;
    auto it = std::find_if(devices.begin(), devices.end(), [&](const DevDevice& d) { return d.token == *token; });
    if (it == devices.end()) {
        devices.append({ QStringLiteral("dev_") + QUuid::createUuid().toString(QUuid::Id128).left(12), QString(),
                         QString(), *token, QString() });
        it = devices.end() - 1;
    }
    it->userId = session.userId;
    it->platform = *platform;
    it->bundleId = *bundleId;
    return HttpReply::json(
        200, QJsonObject { { QStringLiteral("id"), it->id }, { QStringLiteral("platform"), it->platform } });
}

HttpReply unregisterDevice(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    auto body = jsonObjectBody(request);
    if (auto* refused = std::get_if<HttpReply>(&body))
        return *refused;
    const std::optional<QString> token = requiredString(std::get<QJsonObject>(body), QLatin1StringView("token"));
    if (!token)
        return HttpReply::error(400, QStringLiteral("A token is required"));
    // Only the caller's own device; withdrawing an unknown one is no error.
    state.accounts.devices.removeIf(
        [&](const DevDevice& d) { return d.token == *token && d.userId == session.userId; });
    return HttpReply::json(200, QJsonObject { { QStringLiteral("success"), true } });
}

HttpReply preferences(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    // The client posts no body at all; a body, when there is one, is JSON.
    if (!request.body.isEmpty()) {
        auto body = jsonObjectBody(request);
        if (auto* refused = std::get_if<HttpReply>(&body))
            return *refused;
    }
    return HttpReply::json(200, prefsJson(state.accounts.preferences.value(session.userId)));
}

HttpReply updatePreferences(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    auto body = jsonObjectBody(request);
    if (auto* refused = std::get_if<HttpReply>(&body))
        return *refused;
    const QJsonValue enabled = std::get<QJsonObject>(body).value(QStringLiteral("notificationsEnabled"));
    if (!enabled.isBool())
        return HttpReply::error(400, QStringLiteral("notificationsEnabled must be true or false"));
    DevNotificationPrefs& prefs = state.accounts.preferences[session.userId];
    prefs.notificationsEnabled = enabled.toBool();
    return HttpReply::json(200, prefsJson(prefs));
}

HttpReply billingStatus(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    const auto org = organizationOfBody(state, request, session);
    if (auto* refused = std::get_if<HttpReply>(&org))
        return *refused;
    return HttpReply::json(200, billingJson(state.accounts.billing.value(std::get<const DevOrganization*>(org)->id)));
}

} // namespace

void addAccountRpcRoutes(Router& router, DevServerState& state)
{
    addProcedures(router, state,
                  { { "/api/rpc/notification/register-device", registerDevice },
                    { "/api/rpc/notification/unregister-device", unregisterDevice },
                    { "/api/rpc/notification/preferences", preferences },
                    { "/api/rpc/notification/update-preferences", updatePreferences },
                    { "/api/rpc/billing/status", billingStatus } });
}

void seedBilling(DevServerState& state)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime seeded(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
    WorkspaceStore& w = state.workspaces;
    w.organizations.append({ QStringLiteral("org_pastdue"), QStringLiteral("Past Due Co"),
                             QStringLiteral("past-due-co"), std::nullopt, seeded });
    w.organizations.append({ QStringLiteral("org_unpaid"), QStringLiteral("Unpaid Ltd"), QStringLiteral("unpaid-ltd"),
                             std::nullopt, seeded });
    w.memberships.append({ QStringLiteral("mem_pastdue_ben"), QStringLiteral("usr_ben"), QStringLiteral("org_pastdue"),
                           QStringLiteral("owner") });
    w.memberships.append({ QStringLiteral("mem_unpaid_ben"), QStringLiteral("usr_ben"), QStringLiteral("org_unpaid"),
                           QStringLiteral("owner") });

    // Paid up; overdue but still in its grace period; overdue with no grace
    // period; unpaid.
    QHash<QString, DevBilling>& billing = state.accounts.billing;
    billing.insert(QStringLiteral("org_acme"),
                   { true, QStringLiteral("active"), now.addDays(20), false, std::nullopt, true });
    billing.insert(QStringLiteral("org_studio"),
                   { true, QStringLiteral("past_due"), now.addDays(-2), false, now.addDays(5), true });
    billing.insert(QStringLiteral("org_pastdue"),
                   { true, QStringLiteral("past_due"), now.addDays(-10), false, std::nullopt, true });
    billing.insert(QStringLiteral("org_unpaid"),
                   { true, QStringLiteral("unpaid"), now.addDays(-40), true, std::nullopt, true });
}

} // namespace devserver
