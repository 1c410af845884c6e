#pragma once

#include "api/RecapRecords.h"

#include <QHash>
#include <QList>
#include <QString>

namespace devserver {

// One recap as the server keeps it, for one workspace.
struct DevRecap {
    QString organizationId;
    RecapPayload payload;
};

struct DevDecision {
    QString organizationId;
    AgentInboxDecision decision;
};

// Recaps and pending decisions of each workspace, and the knob that makes a
// workspace's daily briefing absent (being prepared) for a while.
struct RecapStore {
    static constexpr const char* kDaily = "DAILY_BRIEFING";
    static constexpr const char* kWeekly = "FRIDAY_DEBRIEF";

    QList<DevRecap> recaps; // oldest first
    QList<DevDecision> decisions;
    // Workspaces whose daily briefing is absent until set ready again.
    QSet<QString> dailyAbsent;
    // Workspaces whose next N daily requests answer null.
    QHash<QString, int> dailyAbsentFor;
    // "recap.chat" answers after this long.
    int chatDelayMs = 0;

    const DevRecap* recap(const QString& id) const
    {
        for (const DevRecap& r : recaps) {
            if (r.payload.id == id)
                return &r;
        }
        return nullptr;
    }
    // The newest of that kind (of any kind for an empty type).
    const DevRecap* latest(const QString& organizationId, const QString& type) const
    {
        for (auto it = recaps.crbegin(); it != recaps.crend(); ++it) {
            if (it->organizationId == organizationId && (type.isEmpty() || it->payload.type == type))
                return &*it;
        }
        return nullptr;
    }
};

} // namespace devserver
