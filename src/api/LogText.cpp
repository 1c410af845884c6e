#include "LogText.h"

#include "platform/Utf8.h"

#include <QUrlQuery>

namespace LogText {

QString url(const QUrl& url)
{
    if (!url.hasQuery())
        return url.toString(QUrl::FullyEncoded);
    QUrlQuery query(url);
    QStringList items;
    for (const auto& item : query.queryItems(QUrl::FullyEncoded))
        items.append(item.first + QStringLiteral("=***"));
    return url.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment) + QLatin1Char('?')
        + items.join(QLatin1Char('&'));
}

bool isSensitivePath(QStringView path)
{
    while (path.startsWith(QLatin1Char('/')))
        path = path.mid(1);
    return path.startsWith(QLatin1StringView("api/auth/")) || path.startsWith(QLatin1StringView("api/rpc/billing/"))
        || path.startsWith(QLatin1StringView("api/rpc/notification/register-device"))
        || path.startsWith(QLatin1StringView("api/rpc/notification/unregister-device"));
}

QString body(const QByteArray& bytes, QStringView path, QLatin1StringView invalidUtf8,
             const std::optional<QString>& token)
{
    if (isSensitivePath(path) && !bytes.isEmpty())
        return QStringLiteral("<%1 bytes not logged>").arg(bytes.size());
    std::optional<QString> text = strictUtf8(bytes);
    if (!text)
        return QString(invalidUtf8);
    if (token && !token->isEmpty()) {
        // A signed cookie value ("<token>.<signature>", maybe percent-encoded)
        // holds the bare token too, which a reply may echo on its own.
        const QString decoded = QUrl::fromPercentEncoding(token->toUtf8());
        const QString bare = decoded.section(QLatin1Char('.'), 0, 0);
        for (const QString& secret : { *token, decoded, bare }) {
            if (!secret.isEmpty())
                text->replace(secret, QStringLiteral("***"));
        }
    }
    if (text->size() <= kBodyLimit)
        return *text;
    return text->left(kBodyLimit) + QStringLiteral("... (%1 bytes)").arg(bytes.size());
}

} // namespace LogText
