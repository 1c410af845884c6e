#include "LogText.h"

#include "model/Record.h"
#include "platform/Utf8.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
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

namespace {

// Keys whose text someone wrote: a message, a profile, a file's name, what a
// link's page says.
bool isPersonalKey(QStringView key)
{
    static const QStringList keys {
        QStringLiteral("content"),
        QStringLiteral("text"),
        QStringLiteral("body"),
        QStringLiteral("name"),
        QStringLiteral("displayName"),
        QStringLiteral("email"),
        QStringLiteral("handle"),
        QStringLiteral("bio"),
        QStringLiteral("title"),
        QStringLiteral("description"),
        QStringLiteral("filename"),
        QStringLiteral("fileName"),
        QStringLiteral("caption"),
        QStringLiteral("preview"),
        QStringLiteral("lastMessage"),
        QStringLiteral("senderName"),
        QStringLiteral("authorName"),
        QStringLiteral("userName"),
        QStringLiteral("userEmail"),
        QStringLiteral("callerName"),
        QStringLiteral("siteName"),
        QStringLiteral("query"),
        QStringLiteral("summary"),
        QStringLiteral("message"),
        QStringLiteral("emoji"),
        QStringLiteral("phone"),
        QStringLiteral("address"),
        // Never people's words, but no less private.
        QStringLiteral("token"),
        QStringLiteral("secret"),
        QStringLiteral("password"),
    };
    for (const QString& k : keys) {
        if (key.compare(k, Qt::CaseInsensitive) == 0)
            return true;
    }
    return key.endsWith(QLatin1StringView("Name")) || key.endsWith(QLatin1StringView("Email"))
        || key.endsWith(QLatin1StringView("Content")) || key.endsWith(QLatin1StringView("Text"));
}

// Longest text written of one string that is nobody's words.
constexpr qsizetype kStringLimit = 200;
// Entries of a list written before the rest is counted.
constexpr qsizetype kListEntries = 3;

QString quoted(const QString& text)
{
    // An e-mail address in a server's own text (an error that names the
    // account) is still the person's.
    static const QRegularExpression address(QStringLiteral(R"([^\s"'<>@]+@[^\s"'<>@]+\.[^\s"'<>@]+)"));
    QString kept = rec::boundedText(text, kStringLimit);
    kept.replace(address, QStringLiteral("<address>"));
    QString out = QStringLiteral("\"");
    for (const QChar c : std::as_const(kept)) {
        if (c == u'"' || c == u'\\')
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

// The value's structure: keys, types, numbers and the texts that are nobody's
// words; a personal text by its length. Stops once `out` is past `limit`.
void writeShape(const QJsonValue& value, bool personal, QString& out, qsizetype limit)
{
    if (out.size() > limit)
        return;
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        out += QLatin1Char('{');
        bool first = true;
        for (auto it = object.constBegin(); it != object.constEnd() && out.size() <= limit; ++it) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            out += quoted(it.key()) + QLatin1Char(':');
            writeShape(it.value(), personal || isPersonalKey(it.key()), out, limit);
        }
        out += QLatin1Char('}');
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out += QLatin1Char('[');
        const qsizetype shown = std::min<qsizetype>(array.size(), kListEntries);
        for (qsizetype i = 0; i < shown && out.size() <= limit; ++i) {
            if (i > 0)
                out += QLatin1Char(',');
            writeShape(array.at(i), personal, out, limit);
        }
        if (array.size() > shown)
            out += QStringLiteral(",... %1 more").arg(array.size() - shown);
        out += QLatin1Char(']');
        return;
    }
    case QJsonValue::String:
        out += personal ? QStringLiteral("<string of %1>").arg(value.toString().size()) : quoted(value.toString());
        return;
    case QJsonValue::Double:
        out += QString::number(value.toDouble(), 'g', 17);
        return;
    case QJsonValue::Bool:
        out += value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return;
    case QJsonValue::Null:
        out += QStringLiteral("null");
        return;
    case QJsonValue::Undefined:
        return;
    }
}

} // namespace

namespace {

// The media type alone (no parameters), and only when it reads as one.
QString mediaType(QByteArrayView contentType)
{
    const QByteArray type = contentType.toByteArray().split(';').value(0).trimmed().toLower();
    constexpr qsizetype kTypeLimit = 100;
    if (type.isEmpty() || type.size() > kTypeLimit)
        return QString();
    for (const char c : type) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || QByteArrayView("/+-._").contains(c);
        if (!allowed)
            return QString();
    }
    return QString::fromLatin1(type);
}

} // namespace

QString body(const QByteArray& bytes, QStringView path, QLatin1StringView invalidUtf8,
             const std::optional<QString>& token, QByteArrayView contentType)
{
    if (isSensitivePath(path) && !bytes.isEmpty())
        return QStringLiteral("<%1 bytes not logged>").arg(bytes.size());
    std::optional<QString> text = strictUtf8(bytes);
    if (!text)
        return QString(invalidUtf8);
    // A JSON body is written as its shape: what people wrote in it stays out.
    QJsonValue json;
    try {
        json = rec::parseJson(bytes);
    } catch (const rec::DecodeError&) {
        json = QJsonValue(QJsonValue::Undefined);
    }
    if (json.isObject() || json.isArray()) {
        QString shape;
        writeShape(json, false, shape, kBodyLimit);
        *text = shape;
    } else if (!bytes.isEmpty()) {
        const QString type = mediaType(contentType);
        return QStringLiteral("<%1 bytes of %2>")
            .arg(bytes.size())
            .arg(type.isEmpty() ? QStringLiteral("unknown type") : type);
    }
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
