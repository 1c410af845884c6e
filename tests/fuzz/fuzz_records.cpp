// Feeds arbitrary bytes to every record decoder. Whatever decodes must
// encode and decode again; the writer drops sub-seconds, so the first copy
// may differ from the input, but from then on the value is stable.
#include "api/RecapRecords.h"
#include "model/Conversation.h"
#include "model/Organization.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Only the first decode may fail. The later ones run outside the try, so a DecodeError on the
// program's own output escapes and stops the fuzzer.
template <class T> void roundTrip(const QByteArray& bytes)
{
    T value;
    try {
        value = rec::decode<T>(bytes);
    } catch (const rec::DecodeError&) {
        return;
    }
    // This pass replaces the value with its written form, and the comparison below is between that
    // form and one more pass.
    value = rec::decode<T>(rec::encode(value));
    const T again = rec::decode<T>(rec::encode(value));
    // A conversation is held by pointer, so its JSON is compared and not the pointers.
    if constexpr (std::is_same_v<T, ConversationPtr>) {
        if (again->toJson() != value->toJson())
            std::abort();
    } else if constexpr (std::is_same_v<T, QList<ConversationPtr>>) {
        if (rec::encode(again) != rec::encode(value))
            std::abort();
    } else if constexpr (rec::Record<T>) {
        // Equal records must also hash alike under the same seed, or lookups in a QHash or QSet
        // would miss them.
        if (!(again == value) || qHash(again, 1) != qHash(value, 1))
            std::abort();
    } else if (!rec::valueEq(again, value)) {
        std::abort();
    }
}

using Decoder = void (*)(const QByteArray&);
// Byte 20 picks 20 % 18 = 2, OrganizationMember; a new entry shifts what saved inputs reach.
constexpr Decoder kDecoders[] = {
    roundTrip<User>,
    roundTrip<Organization>,
    roundTrip<OrganizationMember>,
    roundTrip<PendingInvitation>,
    roundTrip<CustomEmoji>,
    roundTrip<ReplyInfo>,
    roundTrip<LinkPreview>,
    roundTrip<Attachment>,
    roundTrip<ReactionSummary>,
    roundTrip<ReactionUser>,
    roundTrip<Message>,
    roundTrip<ConversationPtr>,
    roundTrip<QList<Message>>,
    roundTrip<QList<ConversationPtr>>,
    roundTrip<std::optional<User>>,
    roundTrip<AgentInbox>,
    roundTrip<std::optional<RecapPayload>>,
    roundTrip<RecapChatResponse>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto which = data[0] % std::size(kDecoders);
    kDecoders[which](QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    return 0;
}
