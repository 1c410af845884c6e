#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

namespace devserver {

// The key a media server checks its access tokens with: its name goes in
// the token, its secret never leaves the server.
struct MediaSigningKey {
    QString name;
    QByteArray secret;

    // A fresh key for one run of the server.
    static MediaSigningKey random();
};

// What a token lets its bearer do: join one room as one user.
struct MediaGrant {
    QString identity; // "sub"
    QString name;
    QString room;
    bool roomJoin = true;
    bool canPublish = true;
    bool canSubscribe = true;
    qint64 notBefore = 0; // "nbf", seconds since the epoch
    qint64 expiresAt = 0; // "exp"

    friend bool operator==(const MediaGrant&, const MediaGrant&) = default;
};

// A JWT (HS256) of the grant, issued by the key's name.
QString mintMediaToken(const MediaSigningKey& key, const MediaGrant& grant);

// The grant of a token signed by `key` and valid at `nowSeconds`, or why not.
std::variant<MediaGrant, QString> verifyMediaToken(const MediaSigningKey& key, const QString& token, qint64 nowSeconds);

} // namespace devserver
