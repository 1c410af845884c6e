/*
 * Takes in attachments and channel pictures as form uploads, stores them in DevServerState and
 * serves them back by id. Each upload is checked in full before anything is stored, so a refused
 * request leaves no file behind. Channel routes pass through withChannel(), which settles
 * existence, membership and rights before the change itself. A channel picture is converted in
 * deferred work, so its rights are checked a second time when the result comes back.
 */
#include "Conversations.h"
#include "Pictures.h"
#include "Routes.h"

#include <QJsonObject>
#include <QSet>

namespace devserver {

namespace {

// 52428800 bytes, the limit handed to readUploadForm() for the attachment's form.
constexpr qsizetype kMaxAttachmentBytes = 50 * 1024 * 1024;
// Per name of a media type (RFC 6838).
constexpr qsizetype kMaxMediaTypeName = 127;

// The media type of a part, lower-cased and without parameters, when each
// of its two names is within bounds.
std::optional<QByteArray> boundedMediaType(const QByteArray& value)
{
    // A part without a type is accepted as plain bytes here; uploadAttachment() then refuses it,
    // as it is neither image nor video.
    if (value.isEmpty())
        return QByteArrayLiteral("application/octet-stream");
    const std::optional<QByteArray> type = mediaType(value);
    if (!type)
        return std::nullopt;
    const qsizetype slash = type->indexOf('/');
    // The index of the slash is the length of the first name. For "image/png" that is 5, and 9 - 5
    // - 1 = 3 is the length of the second.
    if (slash > kMaxMediaTypeName || type->size() - slash - 1 > kMaxMediaTypeName)
        return std::nullopt;
    return type;
}

// The stored files of uploads let go.
void removeUploadFiles(DevServerState& state, const QList<Attachment>& uploads)
{
    for (const Attachment& a : uploads) {
        // Wrapping the url gives both addresses one type, so a single loop handles the file and
        // its optional thumbnail. An address for which fileIdOf() finds no id is skipped.
        for (const std::optional<QString>& address : { std::optional(a.url), a.thumbnailUrl }) {
            if (const std::optional<QString> id = address ? state.fileIdOf(*address) : std::nullopt)
                state.removeFile(*id);
        }
    }
}

std::optional<qint64> decimalField(const QList<FormPart>& parts, QByteArrayView name, bool* bad)
{
    // An absent field gives no value and is no error. The flag is only ever set, never cleared, so
    // one flag can gather the result of several calls; the caller must start it at false and check
    // it before using the values, since "abc" comes back as 0 and "-1" as -1.
    const FormPart* part = findPart(parts, name);
    if (!part)
        return std::nullopt;
    bool ok = false;
    const qint64 value = part->data.toLongLong(&ok);
    if (!ok || value < 0)
        *bad = true;
    return value;
}

// The caller must be a member of the channel, and may change its picture
// only where they may change its name.
HttpReply withChannel(DevServerState& state, const RouteParams& params, const DevSession& session,
                      const std::function<HttpReply(DevChannel&)>& body)
{
    // The order decides the answer: 404 for an unknown channel, then 403 for someone outside it,
    // and only then whatever settingsRefusal() says. The body therefore runs only for a member who
    // may change the settings.
    DevChannel* channel = state.channel(params.value(QStringLiteral("id")));
    if (!channel)
        return HttpReply::error(404, QStringLiteral("No such channel"));
    if (!channel->memberIds.contains(session.userId))
        return HttpReply::error(403, QStringLiteral("Not a member of this channel"));
    if (std::optional<HttpReply> refused = settingsRefusal(*channel, session.userId))
        return *refused;
    return body(*channel);
}

// Raster images the client shows and videos it plays are served inline;
// anything else (an SVG with a script, HTML) only as a download.
bool servedInline(const QByteArray& type)
{
    // SVG is left out of the set, so "image/svg+xml" is sent as a download although it is an image
    // type.
    static const QSet<QByteArray> raster { "image/png", "image/jpeg", "image/gif", "image/webp", "image/heic" };
    return raster.contains(type) || type.startsWith("video/");
}

// A channel's picture comes from the client as a JPEG or PNG.
bool looksLikePicture(const QByteArray& data)
{
    // The length is given so that the comparison covers exactly these eight bytes. Only the start
    // of the data is examined here; pictureRefusal() and the conversion still have to accept the
    // rest.
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    return data.startsWith("\xFF\xD8\xFF") || data.startsWith(png);
}

HttpReply setChannelImage(DevServerState& state, const HttpRequest& request, DevChannel& channel, const QString& userId)
{
    auto form = readUploadForm(request, "image", kMaxPictureBytes);
    if (auto* refused = std::get_if<HttpReply>(&form))
        return *refused;
    const FormPart* picture = &std::get<UploadForm>(form).file();
    if (!looksLikePicture(picture->data))
        return HttpReply::error(400, QStringLiteral("Only a JPEG or PNG picture can be a channel's picture"));
    if (const auto refused = pictureRefusal(picture->data))
        return HttpReply::error(400, QStringLiteral("The picture is refused: ") + *refused);
    // The deferred work captures copies: the channel may be gone by the time it ends, and picture
    // points into the form, which dies with this function.
    const QString channelId = channel.id;
    const QString fileName = QString::fromUtf8(picture->fileName.value_or("channel.jpg"));
    // Two stages: the outer function converts the picture from its own copy of the data, and the
    // function it returns does all the reading and changing of the state. Keep state access in the
    // inner one.
    return HttpReply::afterWork([&state, channelId, userId, fileName, data = picture->data] {
        const StoredPicture stored = storedPicture(data);
        return std::function<HttpReply()>([&state, channelId, userId, fileName, stored] {
            if (!stored.refusal.isEmpty())
                return HttpReply::error(400, QStringLiteral("The picture is refused: ") + stored.refusal);
            // Deleted, or the caller's rights taken, while it decoded.
            DevChannel* now = state.channel(channelId);
            // The channel is looked up anew by id, since the reference given to setChannelImage()
            // may no longer hold. Here a caller who has left gets the same 404 as for a deleted
            // channel.
            if (!now || !now->memberIds.contains(userId))
                return HttpReply::error(404, QStringLiteral("No such channel"));
            if (std::optional<HttpReply> refused = settingsRefusal(*now, userId))
                return *refused;
            now->image = state.baseUrl + state.storeFile(stored.jpeg, QByteArrayLiteral("image/jpeg"), fileName);
            return HttpReply::json(200, QJsonObject { { QStringLiteral("image"), *now->image } });
        });
    });
}

HttpReply uploadAttachment(DevServerState& state, const HttpRequest& request, const QString& uploaderId)
{
    auto form = readUploadForm(request, "file", kMaxAttachmentBytes);
    if (auto* refused = std::get_if<HttpReply>(&form))
        return *refused;
    // Both pointers lead into the form, so it must stay in place until the last part has been
    // read.
    const QList<FormPart>* parts = &std::get<UploadForm>(form).parts;
    const FormPart* file = &std::get<UploadForm>(form).file();
    const std::optional<QByteArray> boundedType = boundedMediaType(file->contentType);
    if (!boundedType)
        return HttpReply::error(
            400, QStringLiteral("A media type is type/subtype, each of at most %1 characters").arg(kMaxMediaTypeName));
    const QByteArray mime = *boundedType;
    QString type;
    if (mime.startsWith("image/"))
        type = QStringLiteral("IMAGE");
    else if (mime.startsWith("video/"))
        type = QStringLiteral("VIDEO");
    else
        return HttpReply::error(415, QStringLiteral("Only images and videos can be attached"));
    // Both fields are read before the flag is checked, and the check comes before storeFile(), so
    // a bad size stores nothing.
    bool bad = false;
    const std::optional<qint64> width = decimalField(*parts, "width", &bad);
    const std::optional<qint64> height = decimalField(*parts, "height", &bad);
    if (bad)
        return HttpReply::error(400, QStringLiteral("Width and height are decimal numbers"));

    // The limit counts UTF-8 bytes, not characters, so a name outside ASCII is cut after fewer
    // characters.
    const QString fileName
        = cutToUtf8Bytes(QString::fromUtf8(file->fileName.value_or("file")), DevServerState::kMaxFileNameBytes);
    const QString path = state.storeFile(file->data, mime, fileName);
    // The id is taken from the stored path: "/uploads/ID/name" splits at the slashes into an empty
    // field 0, "uploads", "ID" and "name", so field 2 is the id.
    QJsonObject o {
        { QStringLiteral("attachmentId"), path.section(QLatin1Char('/'), 2, 2) },
        { QStringLiteral("type"), type },
        { QStringLiteral("url"), state.baseUrl + path },
        { QStringLiteral("filename"), fileName },
        { QStringLiteral("mimeType"), QString::fromLatin1(mime) },
        { QStringLiteral("size"), qint64(file->data.size()) },
    };
    // Stored and later served as a JPEG, whatever type the part itself names.
    if (const FormPart* thumb = findPart(*parts, "thumbnail"))
        o.insert(QStringLiteral("thumbnailUrl"),
                 state.baseUrl
                     + state.storeFile(thumb->data, QByteArrayLiteral("image/jpeg"), QStringLiteral("thumb.jpg")));
    if (width)
        o.insert(QStringLiteral("width"), *width);
    if (height)
        o.insert(QStringLiteral("height"), *height);
    // Waits for the uploader's message that carries it.
    const QJsonValue thumbnailUrl = o.value(QStringLiteral("thumbnailUrl"));
    // Adding an upload may push others out; the returned list holds those let go, and their files
    // are removed below so that they don't pile up in memory.
    const QList<Attachment> dropped = state.conversations.addUpload(
        uploaderId,
        { o.value(QStringLiteral("attachmentId")).toString(),
          type == QLatin1StringView("VIDEO") ? AttachmentType::video : AttachmentType::image,
          o.value(QStringLiteral("url")).toString(), fileName, QString::fromLatin1(mime), qint64(file->data.size()),
          width, height, thumbnailUrl.isString() ? std::optional(thumbnailUrl.toString()) : std::nullopt });
    removeUploadFiles(state, dropped);
    return HttpReply::json(200, o);
}

} // namespace

void addUploadRoutes(Router& router, DevServerState& state)
{
    router.add("POST", QStringLiteral("/api/upload/attachment"),
               authenticated(state, [&state](const HttpRequest& r, const RouteParams&, const DevSession& s) {
                   return uploadAttachment(state, r, s.userId);
               }));
    router.add("POST", QStringLiteral("/api/channel/:id/image"),
               authenticated(state, [&state](const HttpRequest& r, const RouteParams& p, const DevSession& s) {
                   // Capturing by reference works because withChannel() calls the function before
                   // it returns. The work that setChannelImage() defers must not use these
                   // captures.
                   return withChannel(state, p, s,
                                      [&](DevChannel& c) { return setChannelImage(state, r, c, s.userId); });
               }));
    router.add("DELETE", QStringLiteral("/api/channel/:id/image"),
               authenticated(state, [&state](const HttpRequest&, const RouteParams& p, const DevSession& s) {
                   return withChannel(state, p, s, [](DevChannel& c) {
                       // Succeeds as well when the channel has no picture, so a repeated delete
                       // gives the same answer.
                       c.image.reset();
                       return HttpReply::json(200, QJsonObject { { QStringLiteral("success"), true } });
                   });
               }));
    // Stored files are public by their unguessable id, like a CDN address.
    router.add("GET", QStringLiteral("/uploads/:id/:name"), [&state](const HttpRequest&, const RouteParams& p) {
        const std::optional<StoredFile> file = state.file(p.value(QStringLiteral("id")));
        if (!file)
            return HttpReply::error(404, QStringLiteral("Not found"));
        // A stored type that does not parse becomes plain bytes, which servedInline() rejects, so
        // such a file is offered as a download.
        const QByteArray type = mediaType(file->contentType).value_or("application/octet-stream");
        HttpReply reply = HttpReply::bytes(200, file->data, type);
        // Uploads share the origin of the sign-in pages: nothing served here
        // may run, nor be read as another type.
        reply.withHeader("X-Content-Type-Options", "nosniff")
            .withHeader("Content-Security-Policy", "default-src 'none'; sandbox");
        if (!servedInline(type))
            reply.withHeader("Content-Disposition", "attachment");
        return reply;
    });
}

} // namespace devserver
