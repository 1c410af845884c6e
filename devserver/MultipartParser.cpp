#include "MultipartParser.h"

namespace devserver {

namespace {

std::optional<QByteArray> boundaryOf(const QByteArray& contentType)
{
    const QList<QByteArray> pieces = contentType.split(';');
    if (pieces.isEmpty() || pieces.first().trimmed().toLower() != "multipart/form-data")
        return std::nullopt;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QByteArray piece = pieces.at(i).trimmed();
        if (piece.toLower().startsWith("boundary=")) {
            QByteArray value = piece.mid(9);
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            if (!value.isEmpty())
                return value;
        }
    }
    return std::nullopt;
}

// `name="x"` out of a Content-Disposition value; the quoted text ends at the
// next '"' (names escape theirs as %22).
std::optional<QByteArray> dispositionParam(const QByteArray& value, QByteArrayView key)
{
    const QByteArray needle = key.toByteArray() + "=\"";
    for (qsizetype at = value.indexOf(needle); at >= 0; at = value.indexOf(needle, at + 1)) {
        // "name=" also ends "filename="; only a whole parameter counts.
        if (at > 0 && value.at(at - 1) != ' ' && value.at(at - 1) != ';')
            continue;
        const qsizetype start = at + needle.size();
        const qsizetype end = value.indexOf('"', start);
        if (end < 0)
            return std::nullopt;
        return value.mid(start, end - start);
    }
    return std::nullopt;
}

std::optional<FormPart> parsePart(const QByteArray& raw)
{
    const qsizetype split = raw.indexOf("\r\n\r\n");
    if (split < 0)
        return std::nullopt;
    FormPart part;
    for (const QByteArray& line : raw.left(split).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        const qsizetype colon = trimmed.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = trimmed.left(colon).trimmed().toLower();
        const QByteArray value = trimmed.mid(colon + 1).trimmed();
        if (name == "content-disposition") {
            if (!value.startsWith("form-data"))
                return std::nullopt;
            const auto partName = dispositionParam(value, "name");
            if (!partName)
                return std::nullopt;
            part.name = *partName;
            part.fileName = dispositionParam(value, "filename");
        } else if (name == "content-type") {
            part.contentType = value;
        }
    }
    if (part.name.isEmpty())
        return std::nullopt;
    part.data = raw.mid(split + 4);
    return part;
}

} // namespace

std::optional<QList<FormPart>> parseMultipart(const QByteArray& contentType, const QByteArray& body)
{
    const std::optional<QByteArray> boundary = boundaryOf(contentType);
    if (!boundary)
        return std::nullopt;
    const QByteArray first = "--" + *boundary + "\r\n";
    const QByteArray next = "\r\n--" + *boundary;
    if (!body.startsWith(first))
        return std::nullopt;
    QList<FormPart> parts;
    qsizetype pos = first.size();
    while (true) {
        const qsizetype end = body.indexOf(next, pos);
        if (end < 0)
            return std::nullopt;
        const std::optional<FormPart> part = parsePart(body.mid(pos, end - pos));
        if (!part)
            return std::nullopt;
        parts.append(*part);
        pos = end + next.size();
        if (body.mid(pos, 4) == "--\r\n" || body.mid(pos) == "--")
            return parts;
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
    }
}

const FormPart* findPart(const QList<FormPart>& parts, QByteArrayView name)
{
    for (const FormPart& part : parts) {
        if (part.name == name)
            return &part;
    }
    return nullptr;
}

} // namespace devserver
