#pragma once

#include "support/SignedInFixture.h"

// Signed in with a workspace active, with workspaces of any size and the
// requests at hand.
struct SettingsFixture : SignedInFixture {
    using SignedInFixture::SignedInFixture;

    // A workspace on the server of `people` members: the signed-in user (when
    // `withUser`) and as many made-up people as it takes.
    QString addWorkspace(const QString& id, int people, bool withUser = true)
    {
        devserver::DevServerState& s = harness.server.state();
        s.workspaces.organizations.append(
            { id, QStringLiteral("team ") + id, id, std::nullopt, QDateTime::currentDateTimeUtc() });
        const QString userId = state->currentUserId();
        for (int i = 0; i < people; ++i) {
            QString memberId = userId;
            if (i > 0 || !withUser) {
                memberId = QStringLiteral("usr_%1_%2").arg(id).arg(i);
                User person;
                person.id = memberId;
                person.email = memberId + QStringLiteral("@zelk.test");
                person.name = QStringLiteral("Person %1").arg(i);
                s.addUser(person);
            }
            s.workspaces.memberships.append({ QStringLiteral("mem_%1_%2").arg(id).arg(i), memberId, id,
                                              i == 0 ? QStringLiteral("owner") : QStringLiteral("member") });
        }
        return id;
    }

    // The requests received under a path, in order.
    QList<devserver::HttpRequest> requests(const QString& path) const
    {
        QList<devserver::HttpRequest> out;
        for (const devserver::HttpRequest& r : harness.server.control()->requests()) {
            if (r.path == path)
                out.append(r);
        }
        return out;
    }
};
