// Feeds arbitrary bytes to every conversation reply. A reply either fails
// with a decoding error or decodes and maps; the mapping never throws.
#include "api/ConversationService.h"

#include <cstdint>
#include <cstdlib>

namespace {

namespace R = ConversationRecords;
using S = ConversationService;

// Only the decode sits inside the try, so a DecodeError is an accepted end of the run, while any
// exception thrown by map escapes and stops the fuzzer.
template <class Reply, class Map> void decodeAndMap(const QByteArray& bytes, Map map)
{
    Reply reply;
    try {
        reply = rec::decode<Reply>(bytes);
    } catch (const rec::DecodeError&) {
        return;
    }
    map(reply);
}

// Calls fn on every item and drops the result, since only the call itself is under test. An empty
// list calls nothing.
template <class T, class Fn> void each(const QList<T>& list, Fn fn)
{
    for (const T& item : list)
        (void)fn(item);
}

using Decoder = void (*)(const QByteArray&);
// The first input byte, modulo the twelve entries, picks the decoder: byte 14 gives 14 % 12 = 2,
// the sidebar snapshots. Adding or moving an entry therefore changes what saved inputs exercise.
const Decoder kDecoders[] = {
    [](const QByteArray& b) {
        decodeAndMap<R::listConversations::Reply>(b, [](const auto& r) { each(r, &S::conversationFromDM); });
    },
    [](const QByteArray& b) {
        // The mapping takes a user id besides the reply, so it runs once with each listed member's
        // id; a reply without members maps nothing.
        decodeAndMap<R::getOrCreateDM::Reply>(b, [](const auto& r) {
            for (const auto& m : r.members)
                (void)S::conversationFromChannel(r, m.userId);
        });
    },
    [](const QByteArray& b) {
        decodeAndMap<R::fetchSidebarSnapshots::Reply>(
            b, [](const auto& r) { each(r.snapshots, &S::snapshotFromResponse); });
    },
    [](const QByteArray& b) {
        decodeAndMap<R::sendMessage::Reply>(b, [](const auto& r) { (void)S::messageFromSendResponse(r); });
    },
    [](const QByteArray& b) {
        decodeAndMap<R::fetchMembers::Reply>(b, [](const auto& r) { each(r.members, &S::memberFromResponse); });
    },
    [](const QByteArray& b) {
        decodeAndMap<R::fetchMessages::Reply>(b, [](const auto& r) { each(r.messages, &S::messageFromResponse); });
    },
    [](const QByteArray& b) {
        decodeAndMap<R::fetchMedia::Reply>(b, [](const auto& r) { each(r.attachments, &S::mediaItemFromResponse); });
    },
    [](const QByteArray& b) {
        decodeAndMap<R::fetchReadBy::Reply>(b, [](const auto& r) { each(r, &S::receiptFromResponse); });
    },
    [](const QByteArray& b) { decodeAndMap<R::updateChannel::Reply>(b, [](const auto&) {}); },
    [](const QByteArray& b) { decodeAndMap<R::deleteChannel::Reply>(b, [](const auto&) {}); },
    [](const QByteArray& b) { decodeAndMap<R::pin::Reply>(b, [](const auto&) {}); },
    [](const QByteArray& b) { decodeAndMap<R::closeConversation::Reply>(b, [](const auto&) {}); },
};

} // namespace

// The selector byte is cut off before decoding, so a one-byte input hands an empty array to its
// decoder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto which = data[0] % std::size(kDecoders);
    kDecoders[which](QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    return 0;
}
