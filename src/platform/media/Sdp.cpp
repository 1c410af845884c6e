/*
 * Reads and rewrites the text of a session description line by line, without a full parser.
 * sdpSections gathers a few facts from each section, and withMsid puts stream and track names into
 * chosen ones. Both start a section at each "m=" line, so a position in the list from sdpSections
 * is the index withMsid takes. Lines that withMsid has no reason to change pass through in order.
 */
#include "platform/media/Sdp.h"

#include <QStringList>

namespace media {

namespace {

// Takes both CRLF and bare LF endings. The empty strings that a final line break leaves are
// removed, or withMsid would write blank lines at the end.
QStringList sdpLines(const QString& sdp)
{
    QStringList lines = sdp.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

QList<SdpSection> sdpSections(const QString& sdp)
{
    QList<SdpSection> sections;
    for (const QString& line : sdpLines(sdp)) {
        if (line.startsWith(QLatin1StringView("m="))) {
            SdpSection section;
            section.kind = line.mid(2).section(QLatin1Char(' '), 0, 0);
            sections.append(section);
            continue;
        }
        // Lines before the first "m=" describe the whole session and belong to no section.
        if (sections.isEmpty())
            continue;
        SdpSection& section = sections.last();
        if (line.startsWith(QLatin1StringView("a=mid:"))) {
            section.mid = line.mid(6).trimmed();
        } else if (line.startsWith(QLatin1StringView("a=msid:"))) {
            const QStringList parts = line.mid(7).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // value() gives an empty string for a missing part, so a line with a stream but no
            // track is accepted.
            section.streamId = parts.value(0);
            section.trackId = parts.value(1);
        } else if (line.startsWith(QLatin1StringView("a=ssrc:"))) {
            bool number = false;
            const quint32 ssrc = line.mid(7).section(QLatin1Char(' '), 0, 0).toUInt(&number);
            // One source often has several "a=ssrc" lines, one per attribute, so a repeated number
            // is kept once.
            if (number && !section.ssrcs.contains(ssrc))
                section.ssrcs.append(ssrc);
            const qsizetype at = line.indexOf(QLatin1StringView(" msid:"));
            // Fills the names only while none are known, whereas an "a=msid" line overwrites them,
            // so that line wins in either order. In "a=ssrc:7 msid:s t" the match is at 8, and the
            // names start at 8 + 6 = 14.
            if (at >= 0 && section.streamId.isEmpty()) {
                const QStringList parts = line.mid(at + 6).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                section.streamId = parts.value(0);
                section.trackId = parts.value(1);
            }
        } else if (line == QLatin1StringView("a=inactive")) {
            section.inactive = true;
        }
    }
    return sections;
}

QString withMsid(const QString& sdp, const QMap<int, std::pair<QString, QString>>& streamAndTrackBySection)
{
    QStringList out;
    int section = -1;
    const std::pair<QString, QString>* names = nullptr;
    for (const QString& line : sdpLines(sdp)) {
        if (line.startsWith(QLatin1StringView("m="))) {
            ++section;
            // The first "m=" line makes the index 0. The pointer leads into the caller's map,
            // which is not changed during the loop, and stays null for sections not listed.
            auto found = streamAndTrackBySection.constFind(section);
            names = found == streamAndTrackBySection.constEnd() ? nullptr : &found.value();
            out.append(line);
            continue;
        }
        if (!names) {
            out.append(line);
            continue;
        }
        const QString msid = names->first + QLatin1Char(' ') + names->second;
        // The old line is dropped wherever it stands, as the new one is written right after
        // "a=mid:". Keeping both would name two streams.
        if (line.startsWith(QLatin1StringView("a=msid:")))
            continue;
        if (line.startsWith(QLatin1StringView("a=mid:"))) {
            out.append(line);
            out.append(QStringLiteral("a=msid:") + msid);
        } else if (line.startsWith(QLatin1StringView("a=ssrc:")) && line.contains(QLatin1StringView(" msid:"))) {
            // Keeps the source number and replaces everything from " msid:" on. Other "a=ssrc"
            // lines, such as a cname, stay as they are.
            out.append(line.left(line.indexOf(QLatin1StringView(" msid:"))) + QStringLiteral(" msid:") + msid);
        } else {
            out.append(line);
        }
    }
    return out.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

StreamId parseStreamId(const QString& streamId)
{
    // Only the first bar splits: "PA_x|TR_y|z" gives "PA_x" and "TR_y|z". Without a bar the whole
    // text is the participant and the track is empty.
    const qsizetype bar = streamId.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return { streamId, {} };
    return { streamId.left(bar), streamId.mid(bar + 1) };
}

} // namespace media
