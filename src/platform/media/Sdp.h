#pragma once

#include <QList>
#include <QMap>
#include <QString>

// The few things signalling reads from or writes into a session
// description's text.
namespace media {

struct SdpSection {
    QString kind; // "audio", "application", ...
    QString mid;
    // From "a=msid:<stream> <track>", else from an ssrc's msid.
    QString streamId;
    QString trackId;
    // The synchronisation sources its "a=ssrc" lines name.
    QList<quint32> ssrcs;
    bool inactive = false;
};

QList<SdpSection> sdpSections(const QString& sdp);

// Makes each listed audio section (by its index among all sections) name
// the stream and track: an "a=msid" line, and the ssrc's msid.
QString withMsid(const QString& sdp, const QMap<int, std::pair<QString, QString>>& streamAndTrackBySection);

// "PA_x|TR_y" as the media server writes stream ids.
struct StreamId {
    QString participantSid;
    QString trackSid;
};
StreamId parseStreamId(const QString& streamId);

} // namespace media
