#pragma once

#include "Routes.h"

#include <QJsonObject>

#include <functional>

namespace devserver {

// Puts one event on the presence connections of a workspace.
using WorkspaceBroadcast
    = std::function<void(const QString& organizationId, const QString& type, const QJsonObject& payload)>;

// A global pack, a pack per seeded workspace (one shortcode in two packs,
// one animated emoji) and the conversations' reaction emoji.
void seedEmoji(DevServerState& state);
// GET /api/rpc/emoji/registry?organizationId=<id>, with its tag and 304.
void addEmojiRoutes(Router& router, DevServerState& state);
// POST /__test/emoji/add {id, packId, shortcode, isAnimated?},
// /__test/emoji/remove {id}, /__test/emoji/packs/add {id, slug, name,
// organizationId?, description?}, /__test/emoji/packs/remove {id}; each
// announces the change to the workspaces that see the pack.
void addEmojiTestRoutes(Router& router, DevServerState& state, WorkspaceBroadcast broadcast);

} // namespace devserver
