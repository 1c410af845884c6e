#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// How the client writes URLs and reply bodies into its log.
namespace LogText {

// Longest reply text written in one line; longer texts are cut.
inline constexpr qsizetype kBodyLimit = 1000;

// The URL with every query value replaced: a poll id or an e-mail address
// in a query is as good as a credential.
QString url(const QUrl& url);

// Replies of the sign-in and billing routes carry tokens and payment
// addresses, and those of the push device routes may echo the device token;
// their bodies are never written.
bool isSensitivePath(QStringView path);

// What of a reply body the log may hold: a JSON object or array as its
// shape (cut at kBodyLimit), any other body as its length and `contentType`
// (a plain-text error may echo what was sent), never its text;
// `invalidUtf8` stands in for bytes that are not UTF-8. Sensitive replies
// give a placeholder, and a reply that echoes the session token has it masked.
QString body(const QByteArray& bytes, QStringView path, QLatin1StringView invalidUtf8,
             const std::optional<QString>& token, QByteArrayView contentType = {});

} // namespace LogText
