#include "HttpSession.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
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

// A wait on a reply resumes only when the reply finishes: a reply deleted
// with its manager (which goes with the application object) takes the only
// handle to the waiting frame with it, and that frame and every one awaiting
// it are left behind. So the manager ends its replies still out before it
// goes, while it is whole: each wait resumes inside its abort, as a failed
// request. A resumed chain may start another request; it is ended the same
// way.
class SessionManager final : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;
    ~SessionManager() override
    {
        for (int pass = 0; pass < 8; ++pass) {
            bool ended = false;
            QList<QPointer<QNetworkReply>> open;
            for (QNetworkReply* reply : findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly))
                open.append(reply);
            // A resumed chain may let another reply go meanwhile.
            for (const QPointer<QNetworkReply>& reply : std::as_const(open)) {
                if (reply && reply->isRunning()) {
                    reply->abort();
                    ended = true;
                }
            }
            if (!ended)
                break;
        }
    }
};

Session& session()
{
    static Session s;
    if (!s.manager) {
        // It lives as long as the application object.
        s.manager = new SessionManager(QCoreApplication::instance());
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
