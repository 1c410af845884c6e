#include "HttpSession.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QPointer>

void SessionCookieJar::deleteCookiesFor(const QUrl& url)
{
    ++m_generation;
    const QList<QNetworkCookie> cookies = cookiesForUrl(url);
    for (const QNetworkCookie& cookie : cookies)
        deleteCookie(cookie);
}

void SessionCookieJar::clear()
{
    ++m_generation;
    setAllCookies({});
}

namespace {

struct Session {
    QPointer<QNetworkAccessManager> manager;
    QPointer<SessionCookieJar> jar;
};

Session& session()
{
    static Session s;
    if (!s.manager) {
        // Destroying the manager while a reply is awaited crashes, so it lives
        // as long as the application object.
        s.manager = new QNetworkAccessManager(QCoreApplication::instance());
        s.jar = new SessionCookieJar();
        s.manager->setCookieJar(s.jar);
    }
    return s;
}

} // namespace

namespace HttpSession {

QNetworkAccessManager& manager() { return *session().manager; }

SessionCookieJar& cookieJar() { return *session().jar; }

} // namespace HttpSession
