/*
 * Turns signalling messages into frame bytes and back, and ICE candidates into JSON text and back.
 * The request and response functions are thin wrappers over one pair of templates, so both kinds
 * are handled alike. Decoding reports bad input as nullopt and not as a partly filled value.
 */
#include "platform/media/SignalCodec.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace media {

namespace {

template <typename Message> QByteArray encode(const Message& message)
{
    // The serialized bytes may contain zeros, so the length is passed on explicitly instead of
    // being found from a terminator.
    const std::string bytes = message.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

template <typename Message> std::optional<Message> decode(const QByteArray& frame)
{
    Message message;
    // A failed parse can leave some fields set, so the message is discarded as a whole.
    if (!message.ParseFromArray(frame.constData(), int(frame.size())))
        return std::nullopt;
    return message;
}

} // namespace

QByteArray encodeRequest(const zelk::media::SignalRequest& request) { return encode(request); }
QByteArray encodeResponse(const zelk::media::SignalResponse& response) { return encode(response); }

std::optional<zelk::media::SignalRequest> decodeRequest(const QByteArray& frame)
{
    return decode<zelk::media::SignalRequest>(frame);
}

std::optional<zelk::media::SignalResponse> decodeResponse(const QByteArray& frame)
{
    return decode<zelk::media::SignalResponse>(frame);
}

QString encodeCandidateInit(const CandidateInit& init)
{
    QJsonObject object { { QStringLiteral("candidate"), init.candidate },
                         { QStringLiteral("sdpMid"), init.sdpMid },
                         { QStringLiteral("sdpMLineIndex"), init.sdpMLineIndex } };
    // Left out when empty. decodeCandidateInit reads a missing key as an empty string, so the
    // value survives the round trip.
    if (!init.usernameFragment.isEmpty())
        object.insert(QStringLiteral("usernameFragment"), init.usernameFragment);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<CandidateInit> decodeCandidateInit(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // Covers text that is not JSON as well as JSON arrays, since both give a document without an
    // object.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue candidate = object.value(QStringLiteral("candidate"));
    const QJsonValue mid = object.value(QStringLiteral("sdpMid"));
    const QJsonValue index = object.value(QStringLiteral("sdpMLineIndex"));
    // Only the type is checked: an empty string must pass, as it marks the end of candidates.
    if (!candidate.isString())
        return std::nullopt;
    CandidateInit init;
    init.candidate = candidate.toString();
    // Some senders may give the mid as a number, so 0 becomes "0". A missing or null mid becomes
    // empty.
    init.sdpMid = mid.isDouble() ? QString::number(mid.toInteger()) : mid.toString();
    if (index.isDouble() && index.toDouble() >= 0 && index.toDouble() < 1024)
        init.sdpMLineIndex = index.toInt();
    else if (bool ok = false; !index.isUndefined() && !index.isNull()) {
        // An index that is present but negative, 1024 or more, or not a number is refused, even if
        // the mid could have supplied one.
        return std::nullopt;
    } else {
        // With the index missing or null, a mid of "2" gives line index 2, while "audio" or an
        // empty mid gives nullopt.
        const int fromMid = init.sdpMid.toInt(&ok);
        if (!ok || fromMid < 0)
            return std::nullopt;
        init.sdpMLineIndex = fromMid;
    }
    init.usernameFragment = object.value(QStringLiteral("usernameFragment")).toString();
    return init;
}

} // namespace media
