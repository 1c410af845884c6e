#pragma once

#include <QLatin1StringView>
#include <QString>

#include <optional>

// The application's information list: three keys, each with a default that
// points at the local development server. The environment overrides a key
// (ZELK_API_BASE_URL, ZELK_WEB_BASE_URL, ZELK_APP_URL_SCHEME); it is read once.
namespace AppConfig {

inline constexpr QLatin1StringView kDevelopmentBaseURL { "http://127.0.0.1:8640" };
inline constexpr quint16 kDevelopmentPort = 8640;

// The value under "APIBaseURL", "WebBaseURL" or "AppURLScheme"; nothing for
// any other key.
std::optional<QString> value(QLatin1StringView key);

QString webBaseURL();
QString appURLScheme();

} // namespace AppConfig
