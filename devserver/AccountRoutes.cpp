/*
 * Lets a signed-in user change their own profile, either by a JSON body with a name and an
 * optional gradient or by uploading a picture. Both routes are registered through authenticated(),
 * which gives the handlers their session, and both answer success with the same profile object. A
 * user shows either a picture or a gradient, so storing one clears the other. An uploaded picture
 * is decoded in a separate work step, and the user is changed only in the step that follows it.
 */
#include "JsonInput.h"
#include "Pictures.h"
#include "Routes.h"

#include "model/AvatarGradient.h"

#include <QJsonObject>

namespace devserver {

namespace {

// The five keys the profile routes answer with.
QJsonObject profileJson(const User& user)
{
    QJsonObject o { { QStringLiteral("id"), user.id }, { QStringLiteral("email"), user.email } };
    // Unset values are left out rather than sent as null, so after a gradient was chosen the
    // answer has no image key.
    if (user.name)
        o.insert(QStringLiteral("name"), *user.name);
    if (user.image)
        o.insert(QStringLiteral("image"), *user.image);
    if (user.avatarGradient)
        o.insert(QStringLiteral("avatarGradient"), *user.avatarGradient);
    return o;
}

HttpReply updateProfile(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    // Holds either the parsed object or a finished refusal, which is passed on as it is.
    auto body = jsonObjectBody(request);
    if (auto* refused = std::get_if<HttpReply>(&body))
        return *refused;
    const QJsonObject& o = std::get<QJsonObject>(body);
    const QJsonValue name = o.value(QStringLiteral("name"));
    // Blankness and length are judged on the trimmed name, which is also what is stored: "  Ann  "
    // counts as 3 characters.
    if (!name.isString() || name.toString().trimmed().isEmpty())
        return HttpReply::error(400, QStringLiteral("A name is required"));
    if (name.toString().trimmed().size() > kMaxProfileNameLength)
        return HttpReply::error(400, QStringLiteral("A name is at most %1 characters").arg(kMaxProfileNameLength));
    const QJsonValue gradient = o.value(QStringLiteral("avatarGradient"));
    // A missing or null gradient leaves the current look alone; anything else must be a string
    // that names an AvatarGradient. This comes before the first write, so a refused request
    // changes nothing.
    if (!gradient.isUndefined() && !gradient.isNull()
        && (!gradient.isString() || !rec::parseRaw<AvatarGradient>(gradient.toString())))
        return HttpReply::error(400, QStringLiteral("Unknown avatar gradient"));

    User* user = state.user(session.userId);
    user->name = name.toString().trimmed();
    // A gradient replaces the picture, as the client shows it at once.
    if (gradient.isString()) {
        user->avatarGradient = gradient.toString();
        user->image.reset();
    }
    return HttpReply::json(200, profileJson(*user));
}

HttpReply uploadAvatar(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    auto form = readUploadForm(request, "avatar", kMaxPictureBytes);
    if (auto* refused = std::get_if<HttpReply>(&form))
        return *refused;
    const FormPart* picture = &std::get<UploadForm>(form).file();
    // Any picture format is taken (the profile completion sends the picked
    // file as it is), but only a picture; a photo at full size takes a
    // while to decode, meanwhile others are answered.
    if (const auto refused = pictureRefusal(picture->data))
        return HttpReply::error(400, QStringLiteral("The avatar is refused: ") + *refused);
    // The work runs after this call has returned, so it gets copies of what it needs from the
    // session and the form. Only state is held by reference and has to outlive the work.
    const QString userId = session.userId;
    const QString fileName = QString::fromUtf8(picture->fileName.value_or("avatar.jpg"));
    // The outer function only decodes and reads no state; the function it returns applies the
    // result.
    return HttpReply::afterWork([&state, userId, fileName, data = picture->data] {
        const StoredPicture stored = storedPicture(data);
        return std::function<HttpReply()>([&state, userId, fileName, stored] {
            if (!stored.refusal.isEmpty())
                return HttpReply::error(400, QStringLiteral("The avatar is refused: ") + stored.refusal);
            // Looked up again by id, since the user may have gone while the picture was being
            // decoded.
            User* user = state.user(userId);
            if (!user)
                return HttpReply::error(401, QStringLiteral("Unauthorized"));
            const QByteArray type = QByteArrayLiteral("image/jpeg");
            // The file is replaced in place only if the flag is set, the user has a picture and
            // fileIdOf finds its id; otherwise the picture becomes a new file with a new address.
            const std::optional<QString> kept
                = state.accounts.avatarKeepsAddress && user->image ? state.fileIdOf(*user->image) : std::nullopt;
            if (kept)
                state.replaceFile(*kept, { stored.jpeg, type });
            else
                user->image = state.baseUrl + state.storeFile(stored.jpeg, type, fileName);
            // The picture replaces the gradient, as the client shows it at once.
            user->avatarGradient.reset();
            return HttpReply::json(200, profileJson(*user));
        });
    });
}

} // namespace

void addAccountRoutes(Router& router, DevServerState& state)
{
    router.add("POST", QStringLiteral("/api/user/profile"),
               authenticated(state, [&state](const HttpRequest& r, const RouteParams&, const DevSession& s) {
                   return updateProfile(state, r, s);
               }));
    router.add("POST", QStringLiteral("/api/user/avatar"),
               authenticated(state, [&state](const HttpRequest& r, const RouteParams&, const DevSession& s) {
                   return uploadAvatar(state, r, s);
               }));
}

} // namespace devserver
