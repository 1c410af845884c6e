/*
 * Answers the notification and billing procedures and serves the small HTML pages that act as
 * checkout and billing portal. A billing procedure hands out the address of a page with a random
 * id; the page shows forms, and posting one of them changes the workspace's billing record and
 * spends the id. The status procedure then reports the changed record. Devices, preferences,
 * billing records and pages are all kept in state.accounts. seedBilling fills that store with
 * workspaces in different billing states.
 */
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
    // The group takes two digits at a time, so an odd length fails: "0a1f" passes as two bytes,
    // while "0a1" and "0A" do not. The upper bound of 256 pairs allows 512 characters.
    static const QRegularExpression rule(QStringLiteral("^(?:[0-9a-f]{2}){1,256}$"));
    return rule.match(token).hasMatch();
}

QJsonObject prefsJson(const DevNotificationPrefs& prefs)
{
    QJsonObject json { { QStringLiteral("notificationsEnabled"), prefs.notificationsEnabled },
                       { QStringLiteral("emailRemindersEnabled"), prefs.emailRemindersEnabled } };
    // Unset values are left out of the answer instead of being sent as null.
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
    // Both dates are optional: a workspace on the free plan, for example, answers without a
    // currentPeriodEnd.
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
    // One answer covers all three fields, whichever of them is missing; the values are judged only
    // once all are there.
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
        // The user, platform and bundle stay empty here, because the lines below fill them in for
        // new and known devices alike. The id is "dev_" followed by the first 12 hexadecimal
        // digits of a UUID, 16 characters in all.
        devices.append({ QStringLiteral("dev_") + QUuid::createUuid().toString(QUuid::Id128).left(12), QString(),
                         QString(), *token, QString() });
        // Appending may move the list's storage, so the iterator from the search can no longer be
        // used.
        it = devices.end() - 1;
    }
    // A token that was registered before keeps its device id; only its owner, platform and bundle
    // are overwritten.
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
        // Parsed only to refuse a malformed body; nothing in it affects the answer.
        auto body = jsonObjectBody(request);
        if (auto* refused = std::get_if<HttpReply>(&body))
            return *refused;
    }
    // value() gives a default record for a user without an entry and stores nothing, so such a
    // user reads both switches as true.
    return HttpReply::json(200, prefsJson(state.accounts.preferences.value(session.userId)));
}

HttpReply updatePreferences(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    auto body = jsonObjectBody(request);
    if (auto* refused = std::get_if<HttpReply>(&body))
        return *refused;
    const QJsonObject& o = std::get<QJsonObject>(body);
    const QJsonValue push = o.value(QStringLiteral("notificationsEnabled"));
    const QJsonValue email = o.value(QStringLiteral("emailRemindersEnabled"));
    // A partial update: either key, or both; every key given is checked
    // before anything is stored.
    if (push.isUndefined() && email.isUndefined())
        return HttpReply::error(400, QStringLiteral("notificationsEnabled or emailRemindersEnabled is required"));
    // A null counts as given and is refused like any other value that is not a boolean.
    if ((!push.isUndefined() && !push.isBool()) || (!email.isUndefined() && !email.isBool()))
        return HttpReply::error(400, QStringLiteral("A preference must be true or false"));
    // The first update creates the entry with its defaults, and only the keys given are then
    // written. A new user who sends just notificationsEnabled false keeps emailRemindersEnabled
    // true.
    DevNotificationPrefs& prefs = state.accounts.preferences[session.userId];
    if (push.isBool())
        prefs.notificationsEnabled = push.toBool();
    if (email.isBool())
        prefs.emailRemindersEnabled = email.toBool();
    return HttpReply::json(200, prefsJson(prefs));
}

HttpReply billingStatus(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    // Holds either the workspace the body refers to or a finished refusal.
    const auto org = organizationOfBody(state, request, session);
    if (auto* refused = std::get_if<HttpReply>(&org))
        return *refused;
    // A copy, so that the deployment-wide switch below changes the answer and not the stored
    // record. A workspace without a record gets the default one, with billing off and the status
    // "none".
    DevBilling billing = state.accounts.billing.value(std::get<const DevOrganization*>(org)->id);
    if (state.accounts.billingDisabled)
        billing.billingEnabled = false;
    return HttpReply::json(200, billingJson(billing));
}

bool managesBilling(const DevServerState& state, const QString& organizationId, const QString& userId)
{
    // The user's first membership in the workspace decides. A user without one there manages
    // nothing.
    for (const DevMembership& m : state.workspaces.memberships) {
        if (m.organizationId == organizationId && m.userId == userId)
            return m.role == QLatin1StringView("owner") || m.role == QLatin1StringView("admin");
    }
    return false;
}

QString billingPagePath(DevBillingPage::Kind kind)
{
    // Used both to register the page routes and to build the addresses handed out, so the two stay
    // in step. The trailing slash matters: the page id is appended directly.
    return kind == DevBillingPage::Kind::checkout ? QStringLiteral("/dev/billing/checkout/")
                                                  : QStringLiteral("/dev/billing/portal/");
}

// A page of this server for the workspace, for an owner or an admin only.
HttpReply billingPage(DevServerState& state, const HttpRequest& request, const DevSession& session,
                      DevBillingPage::Kind kind)
{
    const auto org = organizationOfBody(state, request, session);
    if (auto* refused = std::get_if<HttpReply>(&org))
        return *refused;
    const QString organizationId = std::get<const DevOrganization*>(org)->id;
    if (!managesBilling(state, organizationId, session.userId))
        return HttpReply::error(403, QStringLiteral("Only an owner or an admin manages billing"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Expired pages are swept whenever a new one is handed out, so pages that nobody acts on do
    // not pile up. livePage still tests the expiry itself, since a page can run out between two
    // sweeps.
    state.accounts.billingPages.removeIf([&](const auto& it) { return it.value().expiresAt <= now; });
    const QString id = randomBase64Url(24);
    // The lifetime is 30 * 60 = 1800 seconds: a page handed out at 12:00 is refused from 12:30 on.
    // The workspace is stored with the page, because the page routes receive no session to derive
    // it from.
    state.accounts.billingPages.insert(id, { kind, organizationId, now.addSecs(AccountStore::kBillingPageSeconds) });
    return HttpReply::json(200, QJsonObject { { QStringLiteral("url"), state.baseUrl + billingPagePath(kind) + id } });
}

HttpReply createCheckout(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    return billingPage(state, request, session, DevBillingPage::Kind::checkout);
}

HttpReply portalSession(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    return billingPage(state, request, session, DevBillingPage::Kind::portal);
}

// The live page of that id and kind, for a caller on this machine.
std::variant<DevBillingPage, HttpReply> livePage(DevServerState& state, const HttpRequest& request,
                                                 const RouteParams& params, DevBillingPage::Kind kind)
{
    // Comes before the lookup, so another machine gets the same 403 whether or not the id exists.
    if (!fromThisMachine(request))
        return HttpReply::error(403, QStringLiteral("Billing pages are only served to this machine"));
    const auto it = state.accounts.billingPages.constFind(params.value(QStringLiteral("id")));
    // An id is bound to its kind: a checkout id used under the portal path is answered like an
    // unknown one.
    if (it == state.accounts.billingPages.cend() || it->kind != kind
        || it->expiresAt <= QDateTime::currentDateTimeUtc())
        return HttpReply::error(404, QStringLiteral("This billing page has expired or was used"));
    // Returned as a copy, which stays usable after actOnPage has removed the entry.
    return *it;
}

QString actionForm(const QString& path, const QString& action, const QString& label)
{
    // The action is inserted without escaping, as the callers pass fixed words; a value taken from
    // a request would have to be escaped first. One arg() call fills all three places in a single
    // pass, so a percent sign in an earlier value is not read as a placeholder.
    return QStringLiteral("<form method=\"post\" action=\"%1/%2\"><button type=\"submit\">%3</button></form>")
        .arg(path.toHtmlEscaped(), action, label.toHtmlEscaped());
}

HttpReply showPage(DevServerState& state, const HttpRequest& request, const RouteParams& params,
                   DevBillingPage::Kind kind)
{
    // Showing a page does not spend its id, so it can be reloaded until a form is posted or it
    // expires.
    const auto page = livePage(state, request, params, kind);
    if (auto* refused = std::get_if<HttpReply>(&page))
        return *refused;
    const DevOrganization* org = state.workspaces.organization(std::get<DevBillingPage>(page).organizationId);
    // A workspace that no longer exists leaves the name blank instead of failing the page.
    const QString name = org ? org->name.toHtmlEscaped() : QString();
    const QString path = billingPagePath(kind) + params.value(QStringLiteral("id"));
    if (kind == DevBillingPage::Kind::checkout)
        return privatePage(htmlPage(QStringLiteral("Checkout"),
                                    QStringLiteral("<h1>Upgrade %1 to Pro</h1>").arg(name)
                                        + actionForm(path, QStringLiteral("complete"), QStringLiteral("Complete"))));
    return privatePage(
        htmlPage(QStringLiteral("Billing portal"),
                 QStringLiteral("<h1>Billing of %1</h1>").arg(name)
                     + actionForm(path, QStringLiteral("cancel"), QStringLiteral("Cancel at the period end"))
                     + actionForm(path, QStringLiteral("resume"), QStringLiteral("Resume"))
                     + actionForm(path, QStringLiteral("overdue"), QStringLiteral("Mark the payment overdue"))));
}

// Each page acts once; the id is spent by its first action.
HttpReply actOnPage(DevServerState& state, const HttpRequest& request, const RouteParams& params,
                    DevBillingPage::Kind kind)
{
    const auto page = livePage(state, request, params, kind);
    if (auto* refused = std::get_if<HttpReply>(&page))
        return *refused;
    const QString action = params.value(QStringLiteral("action"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // operator[] adds a default record for a workspace that has none, so the actions below have
    // one to change.
    DevBilling& billing = state.accounts.billing[std::get<DevBillingPage>(page).organizationId];
    // Kind and action are tested together, so "cancel" posted to a checkout page ends in the last
    // branch.
    if (kind == DevBillingPage::Kind::checkout && action == QLatin1StringView("complete")) {
        // The whole record is replaced, which also clears an earlier cancellation and grace
        // period. The fields are billingEnabled, status, currentPeriodEnd, cancelAtPeriodEnd,
        // gracePeriodEndsAt and hasStripeSubscription, in that order.
        billing = { true, QStringLiteral("active"), now.addMonths(1), false, std::nullopt, true };
    } else if (kind == DevBillingPage::Kind::portal && action == QLatin1StringView("cancel")) {
        // Only the flag changes: status and period end stay, so the subscription still reads as it
        // did before.
        billing.cancelAtPeriodEnd = true;
    } else if (kind == DevBillingPage::Kind::portal && action == QLatin1StringView("resume")) {
        billing.cancelAtPeriodEnd = false;
    } else if (kind == DevBillingPage::Kind::portal && action == QLatin1StringView("overdue")) {
        billing.status = QStringLiteral("past_due");
        // The workspace gets a grace period of seven days from now; its currentPeriodEnd is left
        // alone.
        billing.gracePeriodEndsAt = now.addDays(7);
    } else {
        // Returns before the page is removed, so an unknown action does not spend the id.
        return HttpReply::error(404, QStringLiteral("No such action"));
    }
    // From here on the id is unknown to livePage, so posting the same form twice gets a 404 the
    // second time.
    state.accounts.billingPages.remove(params.value(QStringLiteral("id")));
    return privatePage(htmlPage(QStringLiteral("Done"), QStringLiteral("<h1>Done, return to the app</h1>")));
}

} // namespace

void addAccountRpcRoutes(Router& router, DevServerState& state)
{
    // These handlers are given a session. The page routes below are not: they rely on the page id
    // and on the caller being on this machine.
    addProcedures(router, state,
                  { { "/api/rpc/notification/register-device", registerDevice },
                    { "/api/rpc/notification/unregister-device", unregisterDevice },
                    { "/api/rpc/notification/preferences", preferences },
                    { "/api/rpc/notification/update-preferences", updatePreferences },
                    { "/api/rpc/billing/status", billingStatus },
                    { "/api/rpc/billing/create-checkout", createCheckout },
                    { "/api/rpc/billing/portal-session", portalSession } });
    for (const auto kind : { DevBillingPage::Kind::checkout, DevBillingPage::Kind::portal }) {
        const QString path = billingPagePath(kind) + QStringLiteral(":id");
        // The kind is captured by value, because the loop variable is gone when a request arrives;
        // state is captured by reference and must outlive the router's use of it.
        router.add("GET", path,
                   [&state, kind](const HttpRequest& r, const RouteParams& p) { return showPage(state, r, p, kind); });
        router.add("POST", path + QStringLiteral("/:action"),
                   [&state, kind](const HttpRequest& r, const RouteParams& p) { return actOnPage(state, r, p, kind); });
    }
}

void seedBilling(DevServerState& state)
{
    // Billing dates are counted from the current time, so the workspaces show the same states
    // whenever the server is seeded; the creation date is fixed. Call this once per store: the
    // appends do not look for existing entries, so a second call would list the workspaces and
    // memberships twice.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime seeded(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
    WorkspaceStore& w = state.workspaces;
    w.organizations.append({ QStringLiteral("org_pastdue"), QStringLiteral("Past Due Co"),
                             QStringLiteral("past-due-co"), std::nullopt, seeded });
    w.organizations.append({ QStringLiteral("org_unpaid"), QStringLiteral("Unpaid Ltd"), QStringLiteral("unpaid-ltd"),
                             std::nullopt, seeded });
    // usr_ben is only referred to by id here, as are org_acme and org_studio in the billing
    // records below; this function creates none of them.
    w.memberships.append({ QStringLiteral("mem_pastdue_ben"), QStringLiteral("usr_ben"), QStringLiteral("org_pastdue"),
                           QStringLiteral("owner") });
    w.memberships.append({ QStringLiteral("mem_unpaid_ben"), QStringLiteral("usr_ben"), QStringLiteral("org_unpaid"),
                           QStringLiteral("owner") });
    // A workspace on the free plan and one whose subscription ended, each
    // with an owner and a plain member.
    state.addUser({ QStringLiteral("usr_fay"), QStringLiteral("fay@zelk.test"), QStringLiteral("Fay Demo"),
                    QStringLiteral("fay"), std::nullopt, QStringLiteral("mint"), std::nullopt, seeded });
    state.addUser({ QStringLiteral("usr_gil"), QStringLiteral("gil@zelk.test"), QStringLiteral("Gil Demo"),
                    QStringLiteral("gil"), std::nullopt, QStringLiteral("slate"), std::nullopt, seeded });
    w.organizations.append({ QStringLiteral("org_free"), QStringLiteral("Free Tier Co"), QStringLiteral("free-tier-co"),
                             std::nullopt, seeded });
    w.organizations.append({ QStringLiteral("org_canceled"), QStringLiteral("Canceled Inc"),
                             QStringLiteral("canceled-inc"), std::nullopt, seeded });
    for (const QString& org : { QStringLiteral("org_free"), QStringLiteral("org_canceled") }) {
        // mid(4) drops the "org_" prefix, so org_free gives the membership id mem_free_fay.
        w.memberships.append(
            { QStringLiteral("mem_%1_fay").arg(org.mid(4)), QStringLiteral("usr_fay"), org, QStringLiteral("owner") });
        // As a plain member this user is turned away by managesBilling, while the owner above is
        // handed a page for the same workspace.
        w.memberships.append(
            { QStringLiteral("mem_%1_gil").arg(org.mid(4)), QStringLiteral("usr_gil"), org, QStringLiteral("member") });
    }

    // Paid up; overdue but still in its grace period; overdue with no grace
    // period; unpaid; free; canceled.
    QHash<QString, DevBilling>& billing = state.accounts.billing;
    billing.insert(QStringLiteral("org_acme"),
                   { true, QStringLiteral("active"), now.addDays(20), false, std::nullopt, true });
    // The period ended two days ago and the grace period runs for five more.
    billing.insert(QStringLiteral("org_studio"),
                   { true, QStringLiteral("past_due"), now.addDays(-2), false, now.addDays(5), true });
    billing.insert(QStringLiteral("org_pastdue"),
                   { true, QStringLiteral("past_due"), now.addDays(-10), false, std::nullopt, true });
    billing.insert(QStringLiteral("org_unpaid"),
                   { true, QStringLiteral("unpaid"), now.addDays(-40), true, std::nullopt, true });
    // Billing is enabled here although there is no subscription, unlike a workspace without a
    // record, which answers billingEnabled false.
    billing.insert(QStringLiteral("org_free"),
                   { true, QStringLiteral("free"), std::nullopt, false, std::nullopt, false });
    billing.insert(QStringLiteral("org_canceled"),
                   { true, QStringLiteral("canceled"), now.addDays(-3), false, std::nullopt, false });
}

} // namespace devserver
