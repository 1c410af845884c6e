#pragma once

#include "DevServerState.h"
#include "Router.h"

namespace devserver {

// Sizes of the generated part of the seed.
struct ConversationSeedSizes {
    // Conversations of the big workspace ("Studio Side") that Ada is in.
    int conversations = 200;
    // Messages of Acme's #general.
    int messages = 2000;
    // People in Studio Side; past its two dozen named colleagues they are
    // only members of the workspace, so the conversations stay as they are.
    int members = 0;
    // Messages, with pictures and reactions, in Studio Side's first group.
    int studioMessages = 0;
};

// Attachments of Acme's #design, one a message, for the media gallery.
inline constexpr int kMediaWallCount = 130;

// The "conversation.*" and "channel.*" procedures.
void addConversationRoutes(Router& router, DevServerState& state);

// Why the caller may not change the conversation's settings (name, picture):
// 400 for a direct message or self chat, 403 unless an owner or admin of it.
std::optional<HttpReply> settingsRefusal(const DevChannel& channel, const QString& userId);

// Conversations of every kind, with messages, over the seeded people and
// workspaces. The same sizes give the same data.
void seedConversations(DevServerState& state, ConversationSeedSizes sizes);
// The PNG behind a seeded picture's name, served under /seed-media/.
QByteArray seedImage(const QString& name);
// One PNG chunk: length, type, data and checksum.
QByteArray pngChunk(const char* type, const QByteArray& data);

} // namespace devserver
