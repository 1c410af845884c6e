#pragma once

#include "ApiHarness.h"

#include "platform/AppActivation.h"
#include "platform/DesktopNotifications.h"
#include "platform/VirtualClock.h"
#include "realtime/NotificationService.h"
#include "session/AppState.h"
#include "store/PersistenceController.h"

#include <QJsonDocument>
#include <QJsonObject>

// The application state over the in-process server, signed in as one of its
// people with a workspace active (none for an empty id), on virtual time and
// an in-memory cache unless given a store. Header-only: only the screen tests
// that link the application state include it.
struct SignedInFixture {
    // `activation` is the application coming to the front; the desktop's
    // when none.
    explicit SignedInFixture(const QString& userId = QStringLiteral("usr_ada"),
                             const QString& organizationId = QStringLiteral("org_acme"),
                             const StoreLocation& store = StoreLocation::memory(),
                             std::shared_ptr<AppActivationMonitor> activation = nullptr)
        : persistence(store)
    {
        desktop->currentPermission = NotificationPermission::authorized;
        AppState::Dependencies deps;
        deps.api = harness.client.get();
        deps.notificationService = &notifications;
        deps.persistence = &persistence;
        deps.clock = &clock;
        deps.activation = std::move(activation);
        state = std::make_unique<AppState>(std::move(deps));
        harness.signIn(userId);
        state->setCurrentUser(*harness.server.state().user(userId));
        if (!organizationId.isEmpty())
            activate(organizationId);
        harness.control().reset();
    }
    SignedInFixture(const QString& userId, const QString& organizationId,
                    std::shared_ptr<AppActivationMonitor> activation)
        : SignedInFixture(userId, organizationId, StoreLocation::memory(), std::move(activation))
    {
    }
    ~SignedInFixture() { state.reset(); }

    void activate(const QString& organizationId)
    {
        const devserver::DevOrganization* org = harness.server.state().workspaces.organization(organizationId);
        runTask(state->setActiveOrganization({ org->id, org->name, org->slug, org->logo, org->createdAt }));
    }

    // Points the process-wide client, which the chat screen's view model
    // uses, at this server with a session of `userId`.
    void useSharedClient(const QString& userId = QStringLiteral("usr_ada"))
    {
        APIClient& shared
            = APIClient::resetShared({ harness.server.baseUrl(), harness.keychain, ApiHarness::kTimeout });
        runTask(shared.setSessionToken(harness.server.state().createSession(userId).token));
    }

    static QJsonObject bodyOf(const devserver::HttpRequest& r) { return QJsonDocument::fromJson(r.body).object(); }

    mutable ApiHarness harness;
    std::shared_ptr<FakeDesktopNotifications> desktop = std::make_shared<FakeDesktopNotifications>();
    NotificationService notifications { desktop };
    PersistenceController persistence;
    VirtualClock clock;
    std::unique_ptr<AppState> state;
};
