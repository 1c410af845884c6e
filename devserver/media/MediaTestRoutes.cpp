/*
 * Registers three HTTP routes that let a test drive the local media server: one mints a token, one
 * starts or stops a tone in a room, one lists the rooms. Both POST handlers take the same path:
 * strictBody() yields the object or a ready refusal, the values are checked, and only then is the
 * media server called. The handlers keep no state of their own; they hold the LocalMediaServer by
 * reference.
 */
#include "media/MediaTestRoutes.h"

#include "JsonInput.h"
#include "Router.h"
#include "media/LocalMediaServer.h"

#include <QJsonArray>
#include <QSet>

namespace devserver {

namespace {

// The body, or the 400 that refuses it for a key it does not know.
std::variant<QJsonObject, HttpReply> strictBody(const HttpRequest& request, const QSet<QString>& keys)
{
    auto parsed = jsonObjectBody(request);
    if (auto* refused = std::get_if<HttpReply>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);
    // Stops at the first key outside the set, so a misspelt optional key gets a 400 that names it
    // rather than a silent default.
    for (auto it = body.begin(); it != body.end(); ++it)
        if (!keys.contains(it.key()))
            return HttpReply::error(400, QStringLiteral("Unknown key: ") + it.key());
    return body;
}

constexpr qsizetype kMaxRoomName = 200;

} // namespace

void addMediaTestRoutes(Router& router, LocalMediaServer& media)
{
    router.add("POST", QStringLiteral("/__test/media/token"), [&media](const HttpRequest& r, const RouteParams&) {
        auto parsed = strictBody(r, { QStringLiteral("identity"), QStringLiteral("name"), QStringLiteral("room") });
        if (auto* refused = std::get_if<HttpReply>(&parsed))
            return *refused;
        const QJsonObject body = std::get<QJsonObject>(parsed);
        const auto identity = requiredString(body, QLatin1StringView("identity"));
        const auto name = requiredString(body, QLatin1StringView("name"));
        const auto room = requiredString(body, QLatin1StringView("room"));
        // The null tests come first because room is dereferenced for its length; a size of 200
        // passes, 201 is refused.
        if (!identity || !name || !room || room->size() > kMaxRoomName)
            return HttpReply::error(400, QStringLiteral("identity, name and room must be non-empty strings"));
        return HttpReply::json(200,
                               QJsonObject { { QStringLiteral("token"), media.mintToken(*identity, *name, *room) },
                                             { QStringLiteral("url"), media.url().toString() } });
    });
    router.add("POST", QStringLiteral("/__test/media/tone"), [&media](const HttpRequest& r, const RouteParams&) {
        auto parsed = strictBody(
            r,
            { QStringLiteral("room"), QStringLiteral("on"), QStringLiteral("identity"), QStringLiteral("frequency") });
        if (auto* refused = std::get_if<HttpReply>(&parsed))
            return *refused;
        const QJsonObject body = std::get<QJsonObject>(parsed);
        const auto room = requiredString(body, QLatin1StringView("room"));
        const QJsonValue on = body.value(QStringLiteral("on"));
        const QJsonValue identity = body.value(QStringLiteral("identity"));
        const QJsonValue frequency = body.value(QStringLiteral("frequency"));
        if (!room || room->size() > kMaxRoomName || !on.isBool())
            return HttpReply::error(400, QStringLiteral("room must be a non-empty string and on true or false"));
        // Leaving the key out is allowed, but a JSON null is not undefined and fails isString(),
        // so it is refused.
        if (!identity.isUndefined() && (!identity.isString() || identity.toString().isEmpty()))
            return HttpReply::error(400, QStringLiteral("identity must be a non-empty string"));
        // toInt() gives 0 for a number that is not whole or does not fit an int, so 440.5 is
        // compared with 0 and refused; 20 and 20000 themselves pass.
        if (!frequency.isUndefined()
            && (!frequency.isDouble() || frequency.toDouble() != double(frequency.toInt()) || frequency.toInt() < 20
                || frequency.toInt() > 20000))
            return HttpReply::error(400, QStringLiteral("frequency must be a whole number from 20 to 20000"));
        // Start and stop share this default, so a pair of requests that both leave identity out
        // names the same "tone".
        const QString who = identity.isUndefined() ? QStringLiteral("tone") : identity.toString();
        // The 440 applies only when frequency was left out; a stop has it checked too but does not
        // use it.
        if (on.toBool())
            media.startTone(*room, who, frequency.toInt(440));
        else
            media.stopTone(*room, who);
        return HttpReply::json(200, QJsonObject { { QStringLiteral("ok"), true } });
    });
    router.add("GET", QStringLiteral("/__test/media/rooms"), [&media](const HttpRequest&, const RouteParams&) {
        return HttpReply::json(200, QJsonObject { { QStringLiteral("rooms"), media.rooms() } });
    });
}

} // namespace devserver
