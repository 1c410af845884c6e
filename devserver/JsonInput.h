#pragma once

#include "HttpTypes.h"

#include <QJsonObject>

#include <optional>
#include <variant>

namespace devserver {

// Largest JSON body a route reads.
inline constexpr qsizetype kMaxJsonBody = 64 * 1024;

// The body as a JSON object, or the 400 that refuses it.
std::variant<QJsonObject, HttpReply> jsonObjectBody(const HttpRequest& request);
// A required, non-empty string member; nothing when absent or of another type.
std::optional<QString> requiredString(const QJsonObject& object, QLatin1StringView key);

} // namespace devserver
