#pragma once

#include "signal.pb.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The media server's signalling on the wire: one protobuf message per
// binary WebSocket frame, requests up and responses down.
namespace media {

QByteArray encodeRequest(const zelk::media::SignalRequest& request);
QByteArray encodeResponse(const zelk::media::SignalResponse& response);
// Empty when the frame is not a message of that kind.
std::optional<zelk::media::SignalRequest> decodeRequest(const QByteArray& frame);
std::optional<zelk::media::SignalResponse> decodeResponse(const QByteArray& frame);

inline QString fromStd(const std::string& text) { return QString::fromStdString(text); }
inline std::string toStd(const QString& text) { return text.toStdString(); }

// A trickled ICE candidate, carried as JSON text inside the trickle.
struct CandidateInit {
    QString candidate; // empty for the end of candidates
    QString sdpMid;
    int sdpMLineIndex = 0;
    QString usernameFragment; // optional

    friend bool operator==(const CandidateInit&, const CandidateInit&) = default;
};

// Always carries "candidate", "sdpMid" and "sdpMLineIndex".
QString encodeCandidateInit(const CandidateInit& init);
// Empty when the text is not an object with a candidate and a line index
// (the index may be missing where sdpMid is a number).
std::optional<CandidateInit> decodeCandidateInit(const QString& text);

} // namespace media
