/*
 * Reads and checks JSON request bodies for the routes, handing back either the wanted value or a
 * ready refusal that the route can return as it is.
 */
#include "JsonInput.h"

#include "model/Record.h"

namespace devserver {

std::variant<QJsonObject, HttpReply> jsonObjectBody(const HttpRequest& request, qsizetype maxBytes)
{
    // Measured before parsing, so an oversized body costs no parse.
    if (request.body.size() > maxBytes)
        return HttpReply::error(400, QStringLiteral("Body too large"));
    QJsonValue value;
    try {
        value = rec::parseJson(request.body);
    } catch (const rec::DecodeError&) {
        return HttpReply::error(400, QStringLiteral("Body is not JSON"));
    }
    if (!value.isObject())
        return HttpReply::error(400, QStringLiteral("Body must be a JSON object"));
    return value.toObject();
}

std::optional<HttpReply> jsonTypeRefusal(const HttpRequest& request)
{
    // "Application/JSON; charset=utf-8" comes out as "application/json"; a missing header comes
    // out empty and gets the 415.
    const QByteArray type = request.header("Content-Type").split(';').first().trimmed().toLower();
    if (type != "application/json")
        return HttpReply::error(415, QStringLiteral("The body must be application/json"));
    return std::nullopt;
}

std::optional<QString> requiredString(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // Blanks count as text: "  " passes, so a caller that minds must trim.
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

} // namespace devserver
