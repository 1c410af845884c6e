#pragma once

#include "model/CustomEmoji.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace devserver {

// The custom emoji packs: global ones and one or more per workspace. Picture
// addresses are kept relative ("/seed-media/..."); replies make them absolute.
struct EmojiStore {
    QList<EmojiPack> packs;
    QList<CustomEmoji> emojis;
    // Emoji pictures by file name, made at start.
    QHash<QString, QByteArray> pictures;

    const EmojiPack* pack(const QString& id) const
    {
        for (const EmojiPack& p : packs) {
            if (p.id == id)
                return &p;
        }
        return nullptr;
    }
    // What a workspace sees: the global packs and its own, in order, with
    // their emoji.
    EmojiRegistry registryFor(const QString& organizationId) const
    {
        EmojiRegistry r;
        QSet<QString> visible;
        for (const EmojiPack& p : packs) {
            if (p.scope == EmojiPackScope::global || p.organizationId == organizationId) {
                r.packs.append(p);
                visible.insert(p.id);
            }
        }
        for (const CustomEmoji& e : emojis) {
            if (visible.contains(e.packId))
                r.emojis.append(e);
        }
        return r;
    }
};

} // namespace devserver
