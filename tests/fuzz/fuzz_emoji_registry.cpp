// Feeds arbitrary bytes to the emoji registry's decoder, as the server's
// reply or the cached file would hold them. Whatever decodes must encode
// and decode to the same registry.
#include "model/CustomEmoji.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    EmojiRegistry registry;
    try {
        registry = EmojiRegistry::fromJson(bytes);
    } catch (const rec::DecodeError&) {
        return 0;
    }
    const EmojiRegistry again = rec::decode<EmojiRegistry>(rec::toJsonBytes(rec::encode(registry)));
    const EmojiRegistry third = rec::decode<EmojiRegistry>(rec::toJsonBytes(rec::encode(again)));
    if (!rec::equal(third, again) || again.toJson() != third.toJson())
        std::abort();
    return 0;
}
