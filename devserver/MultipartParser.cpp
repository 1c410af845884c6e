/*
 * Splits a multipart/form-data body into named parts and refuses a malformed one as a whole, so a
 * caller never gets half a form. parseMultipart() takes the boundary from the Content-Type, walks
 * from one delimiter to the next and gives each slice to parsePart(), which reads the part's
 * headers and copies its data. The scan uses views into the caller's body, but the returned parts
 * own their bytes.
 */
#include "MultipartParser.h"

#include <algorithm>

namespace devserver {

namespace {

// A token character of an HTTP header (RFC 9110).
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // '/' is not in the list, which is how mediaType() comes to refuse "a/b/c" after splitting at
    // the first slash.
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// all_of() is true for an empty range, so emptiness needs its own test.
bool isToken(QByteArrayView text) { return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar); }

// Anything below a space but a tab, and DEL: nothing a header may carry.
bool hasControl(QByteArrayView text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for controls without
        // the cast.
        const auto u = uchar(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

std::optional<QByteArray> boundaryOf(const QByteArray& contentType)
{
    if (hasControl(contentType))
        return std::nullopt;
    const QList<QByteArray> pieces = contentType.split(';');
    if (pieces.isEmpty() || pieces.first().trimmed().toLower() != "multipart/form-data")
        return std::nullopt;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QByteArray piece = pieces.at(i).trimmed();
        if (piece.toLower().startsWith("boundary=")) {
            // Cut from the piece as sent, not from the lower-cased copy, because a boundary is
            // case-sensitive; 9 is the length of "boundary=".
            QByteArray value = piece.mid(9);
            // The size test keeps a lone quote from counting as both the opening and the closing
            // one.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            // RFC 2046 caps a boundary at 70 characters.
            if (!value.isEmpty() && value.size() <= 70)
                return value;
        }
    }
    return std::nullopt;
}

// `name="x"` out of a Content-Disposition value; the quoted text ends at the
// next '"' (names escape theirs as %22).
std::optional<QByteArray> dispositionParam(QByteArrayView value, QByteArrayView key)
{
    const QByteArray needle = key.toByteArray() + "=\"";
    // In `form-data; filename="a"; name="b"` the first hit for "name" follows the 'e' of
    // "filename" and is passed over; the second follows a space and gives "b".
    for (qsizetype at = value.indexOf(needle); at >= 0; at = value.indexOf(needle, at + 1)) {
        // "name=" also ends "filename="; only a whole parameter counts.
        if (at > 0 && value.at(at - 1) != ' ' && value.at(at - 1) != ';')
            continue;
        const qsizetype start = at + needle.size();
        const qsizetype end = value.indexOf('"', start);
        if (end < 0)
            return std::nullopt;
        return value.sliced(start, end - start).toByteArray();
    }
    return std::nullopt;
}

// One part between two boundaries, looked at in place.
std::optional<FormPart> parsePart(QByteArrayView raw)
{
    // Only the first blank line divides headers from data, so the data may hold blank lines of its
    // own.
    const qsizetype split = raw.indexOf(QByteArrayView("\r\n\r\n"));
    if (split < 0)
        return std::nullopt;
    FormPart part;
    bool named = false;
    const QByteArrayView head = raw.first(split);
    for (qsizetype from = 0; from <= head.size();) {
        qsizetype to = head.indexOf(QByteArrayView("\r\n"), from);
        // The last header line has no CRLF left in the slice; it ends at the head's end, and
        // `from` then lands beyond it and stops the loop.
        if (to < 0)
            to = head.size();
        const QByteArrayView line = head.sliced(from, to - from);
        from = to + 2;
        // A bare CR or LF, or any other control, would reach a reply header.
        if (hasControl(line))
            return std::nullopt;
        const qsizetype colon = line.indexOf(':');
        // A line without a colon is skipped, not refused.
        if (colon < 0)
            continue;
        const QByteArray name = line.first(colon).trimmed().toByteArray().toLower();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (name == "content-disposition") {
            if (!value.startsWith("form-data"))
                return std::nullopt;
            const auto partName = dispositionParam(value, "name");
            if (!partName || partName->isEmpty())
                return std::nullopt;
            part.name = *partName;
            // Stays unset for a plain field, while `filename=""` gives a set but empty name.
            part.fileName = dispositionParam(value, "filename");
            named = true;
        } else if (name == "content-type") {
            const std::optional<QByteArray> type = mediaType(value);
            if (!type)
                return std::nullopt;
            part.contentType = *type;
        }
    }
    // A part without a Content-Disposition cannot be looked up, and it fails the whole form.
    if (!named)
        return std::nullopt;
    // The 4 steps over the blank line's two CRLFs; the copy lets the part outlive the body.
    part.data = raw.sliced(split + 4).toByteArray();
    return part;
}

} // namespace

std::optional<QByteArray> mediaType(QByteArrayView value)
{
    if (hasControl(value))
        return std::nullopt;
    const qsizetype semicolon = value.indexOf(';');
    const QByteArrayView type = (semicolon < 0 ? value : value.first(semicolon)).trimmed();
    const qsizetype slash = type.indexOf('/');
    // "Image/PNG; q=1" gives "image/png", while "image" and "/png" give nothing.
    if (slash < 0 || !isToken(type.first(slash)) || !isToken(type.sliced(slash + 1)))
        return std::nullopt;
    return type.toByteArray().toLower();
}

std::optional<QList<FormPart>> parseMultipart(const QByteArray& contentType, const QByteArray& body)
{
    const std::optional<QByteArray> boundary = boundaryOf(contentType);
    if (!boundary)
        return std::nullopt;
    const QByteArray first = "--" + *boundary + "\r\n";
    // The CRLF before a delimiter belongs to the delimiter, so it does not end up in the part's
    // data.
    const QByteArray next = "\r\n--" + *boundary;
    // The body must open with the delimiter; text ahead of it is refused.
    if (!body.startsWith(first))
        return std::nullopt;
    const QByteArrayView all(body);
    QList<FormPart> parts;
    qsizetype pos = first.size();
    while (true) {
        const qsizetype end = all.indexOf(next, pos);
        // The limit is tested before another part is read: a form of exactly kMaxFormParts has
        // already returned at its closing delimiter.
        if (end < 0 || parts.size() == kMaxFormParts)
            return std::nullopt;
        std::optional<FormPart> part = parsePart(all.sliced(pos, end - pos));
        if (!part)
            return std::nullopt;
        parts.append(std::move(*part));
        pos = end + next.size();
        const QByteArrayView rest = all.sliced(pos);
        // "--" after the boundary closes the form, and whatever follows its CRLF is ignored. A
        // bare CRLF opens another part, and anything else, such as more boundary characters,
        // refuses the body.
        if (rest.startsWith("--\r\n") || rest == "--")
            return parts;
        if (!rest.startsWith("\r\n"))
            return std::nullopt;
        pos += 2;
    }
}

const FormPart* findPart(const QList<FormPart>& parts, QByteArrayView name)
{
    // The first part of that name wins. The pointer leads into the caller's list and is good only
    // while that list lives unchanged.
    for (const FormPart& part : parts) {
        if (part.name == name)
            return &part;
    }
    return nullptr;
}

} // namespace devserver
