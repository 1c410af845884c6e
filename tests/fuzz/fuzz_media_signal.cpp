/*
 * Decodes the same input as a signalling response and, apart from that, as UTF-8 candidate text,
 * and encodes again whatever decoded; nothing is compared, so only a crash or a sanitizer's report
 * counts.
 */
#include "platform/media/SignalCodec.h"

#include <QByteArray>
#include <QString>

// Whatever a media server sends: a signalling frame, and a trickle's text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto response = media::decodeResponse(bytes)) {
        if (response->has_trickle())
            (void)media::decodeCandidateInit(media::fromStd(response->trickle().candidateinit()));
        (void)media::encodeResponse(*response);
    }
    if (const auto init = media::decodeCandidateInit(QString::fromUtf8(bytes)))
        (void)media::encodeCandidateInit(*init);
    return 0;
}
