#pragma once

#include <QNetworkCookieJar>

class QNetworkAccessManager;

// The process-wide cookie store. Replies land here through the client, which
// drops the cookies of replies to requests sent before the last clearing, so
// a late reply cannot bring a deleted session back.
class SessionCookieJar final : public QNetworkCookieJar {
    Q_OBJECT
public:
    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::QNetworkCookieJar;

    // Deletes every cookie that would be sent to `url`, and starts a new
    // generation.
    void deleteCookiesFor(const QUrl& url);
    quint64 generation() const { return m_generation; }

    // Tests: forget everything.
    void clear();

private:
    quint64 m_generation = 0;
};

// One network manager and one cookie store for the whole run, created on
// first use on the main thread and kept until the application object goes.
namespace HttpSession {
QNetworkAccessManager& manager();
SessionCookieJar& cookieJar();
} // namespace HttpSession
