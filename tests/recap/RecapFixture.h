#pragma once

#include "support/SignedInFixture.h"

// Signed in with a workspace active, with the recap requests at hand.
struct RecapFixture : SignedInFixture {
    using SignedInFixture::SignedInFixture;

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
};
