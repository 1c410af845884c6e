#pragma once

#include "HttpTypes.h"

#include <QJsonObject>

#include <optional>
#include <variant>

namespace devserver {

// Largest JSON body a route reads.
inline constexpr qsizetype kMaxJsonBody = 64 * 1024;
// Longest name of a workspace or channel; a person's is kMaxProfileNameLength.
inline constexpr qsizetype kMaxNameLength = 80;
inline constexpr qsizetype kMaxProfileNameLength = 100;

// The body as a JSON object, or the 400 that refuses it. A route with a cap
// of its own passes it.
std::variant<QJsonObject, HttpReply> jsonObjectBody(const HttpRequest& request, qsizetype maxBytes = kMaxJsonBody);
// 415 unless the body is declared as JSON: a page of another site can post
// text/plain without asking, but not application/json.
std::optional<HttpReply> jsonTypeRefusal(const HttpRequest& request);
// A required, non-empty string member; nothing when absent or of another type.
std::optional<QString> requiredString(const QJsonObject& object, QLatin1StringView key);

} // namespace devserver
