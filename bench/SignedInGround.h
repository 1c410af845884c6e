#pragma once

// What a benchmark's client stands on: the process's API client signed in
// with a session token of the development server, a store in a folder of
// its own, notifications allowed and the real clock.
#include "support/AsyncTest.h"

#include "api/APIClient.h"
#include "platform/DesktopNotifications.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SystemClock.h"
#include "realtime/NotificationService.h"
#include "session/AppState.h"
#include "store/PersistenceController.h"

#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace bench {

struct SignedInGround {
    SignedInGround(const QUrl& baseUrl, const QString& token, std::chrono::milliseconds timeout)
        : api(APIClient::resetShared({ baseUrl, std::make_shared<InMemoryKeychain>(), timeout }))
    {
        runTask(api.setSessionToken(token));
    }
    AppState::Dependencies dependencies()
    {
        AppState::Dependencies deps;
        deps.api = &api;
        deps.notificationService = &notifications;
        deps.persistence = &persistence;
        deps.clock = &clock;
        return deps;
    }

    APIClient& api;
    QTemporaryDir folder;
    std::shared_ptr<FakeDesktopNotifications> desktop = [] {
        auto made = std::make_shared<FakeDesktopNotifications>();
        made->currentPermission = NotificationPermission::authorized;
        return made;
    }();
    NotificationService notifications { desktop };
    PersistenceController persistence { StoreLocation::file(folder.filePath(QStringLiteral("default.store"))) };
    SystemClock clock;
};

} // namespace bench
