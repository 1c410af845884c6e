/*
 * Makes and checks signed tokens that carry a MediaGrant as three base64url parts joined by dots:
 * header, claims and signature. Minting and verifying share the encoding, the HMAC-SHA256 and the
 * claim names, so a change on one side needs its match on the other. Verifying goes from the
 * signature to the claims to the times and returns the first failure as text in place of the
 * grant. Nothing is kept between calls; the key and the current time come from the caller.
 */
#include "MediaToken.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace devserver {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray encodePart(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
}

QByteArray signature(const MediaSigningKey& key, const QByteArray& signingInput)
{
    // The secret goes in as the text it is stored as, not decoded from base64 first.
    return QMessageAuthenticationCode::hash(signingInput, key.secret, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

// Equal texts take equal time whatever their first difference.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // Keeps the loop from reading past the end of b.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<QJsonObject> decodePart(const QByteArray& part)
{
    // Without the abort flag Qt skips characters outside the alphabet, and a damaged part could
    // still decode.
    const auto decoded = QByteArray::fromBase64Encoding(part, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

MediaSigningKey MediaSigningKey::random()
{
    QByteArray secret(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(secret.begin(), secret.end());
    QByteArray name(6, Qt::Uninitialized);
    QRandomGenerator::system()->generate(name.begin(), name.end());
    // The name is "API" and 12 hex digits from 6 bytes; the secret is 43 characters of text from
    // 32 bytes.
    return { QStringLiteral("API") + QString::fromLatin1(name.toHex()), secret.toBase64(kBase64Url) };
}

QString mintMediaToken(const MediaSigningKey& key, const MediaGrant& grant)
{
    const QByteArray header = encodePart(
        { { QStringLiteral("alg"), QStringLiteral("HS256") }, { QStringLiteral("typ"), QStringLiteral("JWT") } });
    const QJsonObject video { { QStringLiteral("room"), grant.room },
                              { QStringLiteral("roomJoin"), grant.roomJoin },
                              { QStringLiteral("canPublish"), grant.canPublish },
                              { QStringLiteral("canSubscribe"), grant.canSubscribe } };
    const QByteArray payload = encodePart({ { QStringLiteral("iss"), key.name },
                                            { QStringLiteral("sub"), grant.identity },
                                            { QStringLiteral("name"), grant.name },
                                            { QStringLiteral("nbf"), grant.notBefore },
                                            { QStringLiteral("exp"), grant.expiresAt },
                                            { QStringLiteral("video"), video } });
    // The signature covers the encoded text, so the verifier can recompute it from the parts as
    // received, whatever order the JSON members have.
    const QByteArray signingInput = header + '.' + payload;
    return QString::fromLatin1(signingInput + '.' + signature(key, signingInput));
}

std::variant<MediaGrant, QString> verifyMediaToken(const MediaSigningKey& key, const QString& token, qint64 nowSeconds)
{
    // Empty pieces are kept: "a.b." has three parts, and its empty signature fails the comparison
    // below.
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3)
        return QStringLiteral("not a signed token");
    const std::optional<QJsonObject> header = decodePart(parts[0]);
    // The algorithm is fixed here; the token's header cannot pick another one.
    if (!header || header->value(QStringLiteral("alg")).toString() != QLatin1StringView("HS256"))
        return QStringLiteral("unsupported signature");
    // Comes before the claims are decoded, so what is read below was signed with this key's
    // secret.
    if (!sameBytes(signature(key, parts[0] + '.' + parts[1]), parts[2]))
        return QStringLiteral("bad signature");
    const std::optional<QJsonObject> claims = decodePart(parts[1]);
    if (!claims)
        return QStringLiteral("unreadable claims");
    if (claims->value(QStringLiteral("iss")).toString() != key.name)
        return QStringLiteral("issued by another key");
    const QJsonValue nbf = claims->value(QStringLiteral("nbf"));
    const QJsonValue exp = claims->value(QStringLiteral("exp"));
    const QJsonObject video = claims->value(QStringLiteral("video")).toObject();
    const QJsonValue sub = claims->value(QStringLiteral("sub"));
    // Types are checked first because the conversions below would quietly turn a missing time into
    // 0 and a missing text into an empty one.
    if (!nbf.isDouble() || !exp.isDouble() || !sub.isString() || !video.value(QStringLiteral("room")).isString())
        return QStringLiteral("missing claims");
    MediaGrant grant;
    grant.identity = sub.toString();
    grant.name = claims->value(QStringLiteral("name")).toString();
    grant.room = video.value(QStringLiteral("room")).toString();
    // An absent "roomJoin" means no, unlike the default in MediaGrant, while absent publish and
    // subscribe rights mean yes.
    grant.roomJoin = video.value(QStringLiteral("roomJoin")).toBool(false);
    grant.canPublish = video.value(QStringLiteral("canPublish")).toBool(true);
    grant.canSubscribe = video.value(QStringLiteral("canSubscribe")).toBool(true);
    grant.notBefore = nbf.toInteger();
    grant.expiresAt = exp.toInteger();
    if (nowSeconds < grant.notBefore)
        return QStringLiteral("not yet valid");
    // The end is exclusive: with "nbf" 100 and "exp" 160 the token holds from 100 to 159 and is
    // expired at 160.
    if (nowSeconds >= grant.expiresAt)
        return QStringLiteral("expired");
    return grant;
}

} // namespace devserver
