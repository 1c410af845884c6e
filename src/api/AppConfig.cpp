/*
 * Resolves the configuration keys from a table built on the first lookup: an entry takes its
 * environment variable when that is set and its fallback otherwise. value() searches the table and
 * the two named getters go through it, so a variable changed after the first lookup has no effect.
 */
#include "AppConfig.h"

#include <QHash>

namespace {

struct Entry {
    const char* environment;
    QLatin1StringView fallback;
};

const QHash<QString, QString>& values()
{
    static const QHash<QString, QString> table = [] {
        const std::pair<QLatin1StringView, Entry> keys[] = {
            { QLatin1StringView("APIBaseURL"), { "ZELK_API_BASE_URL", AppConfig::kDevelopmentBaseURL } },
            { QLatin1StringView("WebBaseURL"), { "ZELK_WEB_BASE_URL", AppConfig::kDevelopmentBaseURL } },
            { QLatin1StringView("AppURLScheme"), { "ZELK_APP_URL_SCHEME", QLatin1StringView("zelk") } },
        };
        QHash<QString, QString> out;
        for (const auto& [key, entry] : keys) {
            // The test is for set, not for filled: a variable set to an empty string still
            // replaces the fallback.
            out.insert(key,
                       qEnvironmentVariableIsSet(entry.environment) ? qEnvironmentVariable(entry.environment)
                                                                    : QString(entry.fallback));
        }
        return out;
    }();
    return table;
}

} // namespace

namespace AppConfig {

std::optional<QString> value(QLatin1StringView key)
{
    const auto it = values().constFind(QString(key));
    if (it == values().constEnd())
        return std::nullopt;
    return *it;
}

QString webBaseURL() { return value(QLatin1StringView("WebBaseURL")).value_or(QString(kDevelopmentBaseURL)); }

QString appURLScheme() { return value(QLatin1StringView("AppURLScheme")).value_or(QStringLiteral("zelk")); }

} // namespace AppConfig
