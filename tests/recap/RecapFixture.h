#pragma once

#include "support/ApiHarness.h"

#include "app/AppState.h"
#include "platform/DesktopNotifications.h"
#include "platform/VirtualClock.h"
#include "realtime/NotificationService.h"
#include "store/PersistenceController.h"

#include <QJsonDocument>
#include <QJsonObject>

// The application state over the in-process server, signed in as one of its
// people with a workspace active, on virtual time and an in-memory cache.
struct RecapFixture {
    explicit RecapFixture(const QString& userId = QStringLiteral("usr_ada"),
                          const QString& organizationId = QStringLiteral("org_acme"))
    {
        desktop->currentPermission = NotificationPermission::authorized;
        AppState::Dependencies deps;
        deps.api = harness.client.get();
        deps.notificationService = &notifications;
        deps.persistence = &persistence;
        deps.clock = &clock;
        state = std::make_unique<AppState>(std::move(deps));
        harness.signIn(userId);
        state->setCurrentUser(*harness.server.state().user(userId));
        activate(organizationId);
        harness.control().reset();
    }
    ~RecapFixture() { state.reset(); }

    void activate(const QString& organizationId)
    {
        const devserver::DevOrganization* org = harness.server.state().workspaces.organization(organizationId);
        runTask(state->setActiveOrganization({ org->id, org->name, org->slug, org->logo, org->createdAt }));
    }

    // The recap requests received, in order.
    QList<devserver::HttpRequest> recapRequests(const QString& procedure = {}) const
    {
        QList<devserver::HttpRequest> out;
        const QString prefix = QStringLiteral("/api/rpc/recap/") + procedure;
        for (const devserver::HttpRequest& r : harness.server.control()->requests()) {
            if (procedure.isEmpty() ? r.path.startsWith(prefix) : r.path == prefix)
                out.append(r);
        }
        return out;
    }
    static QJsonObject bodyOf(const devserver::HttpRequest& r) { return QJsonDocument::fromJson(r.body).object(); }

    // The daily briefing of the workspace answers null for the next `count`
    // requests (forever for a count of 0), or is ready again for -1.
    void setDaily(const QString& organizationId, int count)
    {
        QJsonObject body { { QStringLiteral("organizationId"), organizationId },
                           { QStringLiteral("state"),
                             count < 0 ? QStringLiteral("ready") : QStringLiteral("absent") } };
        if (count > 0)
            body.insert(QStringLiteral("absentFor"), count);
        const auto reply = harness.postRaw(QStringLiteral("__test/recap/daily"), QJsonDocument(body).toJson());
        if (reply.status != 200)
            qFatal("daily control refused: %s", reply.body.constData());
    }

    mutable ApiHarness harness;
    std::shared_ptr<FakeDesktopNotifications> desktop = std::make_shared<FakeDesktopNotifications>();
    NotificationService notifications { desktop };
    PersistenceController persistence { StoreLocation::memory() };
    VirtualClock clock;
    std::unique_ptr<AppState> state;
};
