/*
 * Lets tests steer a running server: replies scripted for a path, answers held back until they are
 * released, a masked log of requests, and routes under /__test/ that drive all this over HTTP.
 * Scripts, log and held answers share one mutex, which each method touching them locks for itself,
 * so none of them may be called with it already locked. Held answers and socketDropper run with
 * the mutex free. The routes read their JSON through the local helpers, then call the public
 * methods or change DevServerState directly.
 */
#include "TestControl.h"

#include "JsonInput.h"

#include "model/Record.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace devserver {

void TestControl::script(ScriptedReply scripted)
{
    QMutexLocker lock(&m_mutex);
    m_scripts.append(std::move(scripted));
}

std::optional<HttpReply> TestControl::take(const HttpRequest& request)
{
    QMutexLocker lock(&m_mutex);
    // Scripts are tried in the order they were added, so an earlier one hides a later one until it
    // is used up. With times 2 and then times 1 for the same path, the first two requests get the
    // first reply and the third gets the second.
    for (qsizetype i = 0; i < m_scripts.size(); ++i) {
        ScriptedReply& s = m_scripts[i];
        if (s.path != request.path || (!s.method.isEmpty() && s.method != request.method))
            continue;
        // Copied out first, because s refers into the list and dangles once removeAt() has run.
        HttpReply reply = s.reply;
        // A count of 1 drops to 0 and the script goes. A count of -1 fails the first test and is
        // never lowered, so the script stays; 0 behaves the same way.
        if (s.times > 0 && --s.times == 0)
            m_scripts.removeAt(i);
        return reply;
    }
    return std::nullopt;
}

void TestControl::hold(const QString& path, std::function<void()> answer)
{
    QMutexLocker lock(&m_mutex);
    m_held.append({ path, std::move(answer) });
}

int TestControl::release(const QString& path)
{
    QList<std::function<void()>> answers;
    {
        QMutexLocker lock(&m_mutex);
        // takeAt() shifts the rest down, so the index moves on only past an entry that stays. With
        // A, B, A held and A released, it takes index 0, passes B, and finds the second A at index
        // 1.
        for (qsizetype i = 0; i < m_held.size();) {
            if (m_held.at(i).first == path)
                answers.append(m_held.takeAt(i).second);
            else
                ++i;
        }
    }
    // Outside the lock: an answer may lead straight to the next request.
    for (const auto& answer : answers)
        answer();
    return int(answers.size());
}

int TestControl::heldCount(const QString& path) const
{
    QMutexLocker lock(&m_mutex);
    return int(std::count_if(m_held.begin(), m_held.end(), [&](const auto& h) { return h.first == path; }));
}

namespace {

// What the log keeps of a request: anyone on loopback may read it, and an
// upload may be megabytes. The bearer token, wherever it shows, is masked as
// the client's log masks it; a body is cut at kLoggedBodyLimit.
HttpRequest loggedCopy(const HttpRequest& request)
{
    HttpRequest kept = request;
    const QByteArray token = request.bearerToken();
    // Without a token nothing is replaced: an empty needle would match at every position of the
    // text.
    const auto mask = [&token](QByteArray& text) {
        if (!token.isEmpty())
            text.replace(token, "***");
    };
    for (auto& [name, value] : kept.headers) {
        // The scheme stays readable: "Bearer abc" is kept as "Bearer ***". A value without a space
        // has no scheme to keep and is masked whole.
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0) {
            const qsizetype space = value.indexOf(' ');
            value = space < 0 ? QByteArray("***") : value.left(space) + " ***";
        } else if (name.compare("Cookie", Qt::CaseInsensitive) == 0) {
            // Only the session cookie's value is hidden. Splitting leaves a space before later
            // names, hence the trimmed comparison; the pair keeps that space, so "a=1; S=xyz",
            // with S as the session cookie, is joined again as "a=1; S=***".
            QList<QByteArray> pairs = value.split(';');
            for (QByteArray& pair : pairs) {
                const qsizetype eq = pair.indexOf('=');
                if (eq > 0 && pair.left(eq).trimmed() == DevServerState::kSessionCookie.data())
                    pair = pair.left(eq + 1) + "***";
            }
            value = pairs.join(';');
        }
        // Catches the token in other headers too, whatever their name.
        mask(value);
    }
    if (kept.body.size() > TestControl::kLoggedBodyLimit)
        kept.body.truncate(TestControl::kLoggedBodyLimit);
    mask(kept.body);
    if (!token.isEmpty() && kept.query.toString(QUrl::FullyDecoded).contains(QString::fromLatin1(token))) {
        QByteArray query = kept.query.toString(QUrl::FullyEncoded).toLatin1();
        mask(query);
        kept.query = QUrlQuery(QString::fromLatin1(query));
    }
    return kept;
}

} // namespace

void TestControl::record(const HttpRequest& request)
{
    // The copy is made and masked before locking, so a large body does not keep other threads
    // waiting for the mutex.
    HttpRequest kept = loggedCopy(request);
    QMutexLocker lock(&m_mutex);
    // At 1000 entries the oldest makes room first, so the log stays within kLogLimit.
    if (m_requests.size() >= kLogLimit)
        m_requests.removeFirst();
    m_requests.append(std::move(kept));
}

QList<HttpRequest> TestControl::requests() const
{
    // The caller gets its own list and can walk it without the lock while new requests are being
    // recorded.
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

std::optional<HttpRequest> TestControl::lastRequest(const QString& path) const
{
    QMutexLocker lock(&m_mutex);
    // Walks from the newest entry back, so the first match is the latest request still in the log.
    for (auto it = m_requests.crbegin(); it != m_requests.crend(); ++it) {
        if (it->path == path)
            return *it;
    }
    return std::nullopt;
}

void TestControl::reset()
{
    // Held answers are not touched: they wait on for release(), and heldCount() still counts them.
    QMutexLocker lock(&m_mutex);
    m_scripts.clear();
    m_requests.clear();
}

int TestControl::dropSockets(const QString& userId, int closeCode) const
{
    // Answers 0 while no server has set the callback. No lock is taken, so the callback may use
    // this object.
    return socketDropper ? socketDropper(userId, closeCode) : 0;
}

namespace {

// {"path", "method"?, "status", "body"? | "bodyBase64"?, "headers"? [[name, value]...],
//  "stallMs"?, "times"?, "hold"?}
std::optional<ScriptedReply> scriptFromJson(const QJsonObject& o)
{
    // Only a path starting with a slash is required, so the empty object that bodyObject() gives
    // for an unreadable body is refused here. The other fields fall back to defaults: method to
    // any, status to 200, times to 1.
    ScriptedReply s;
    s.path = o.value(QStringLiteral("path")).toString();
    if (!s.path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    s.method = o.value(QStringLiteral("method")).toString().toLatin1();
    s.reply.status = o.value(QStringLiteral("status")).toInt(200);
    // With both body fields present the Base64 one wins; it can carry bytes that a JSON string
    // cannot.
    if (o.contains(QStringLiteral("bodyBase64")))
        s.reply.body = QByteArray::fromBase64(o.value(QStringLiteral("bodyBase64")).toString().toLatin1());
    else
        s.reply.body = o.value(QStringLiteral("body")).toString().toUtf8();
    for (const QJsonValue& pair : o.value(QStringLiteral("headers")).toArray()) {
        const QJsonArray p = pair.toArray();
        // An entry that is no array reads as an empty one and is refused here too, so a malformed
        // header fails the whole script instead of being left out.
        if (p.size() != 2)
            return std::nullopt;
        s.reply.headers.append({ p.at(0).toString().toLatin1(), p.at(1).toString().toUtf8() });
    }
    s.reply.delayMs = o.value(QStringLiteral("stallMs")).toInt(0);
    s.reply.held = o.value(QStringLiteral("hold")).toBool(false);
    s.times = o.value(QStringLiteral("times")).toInt(1);
    return s;
}

QJsonObject requestJson(const HttpRequest& r)
{
    // Pairs in an array rather than an object, so repeated header names and their order survive.
    QJsonArray headers;
    for (const auto& [name, value] : r.headers)
        headers.append(QJsonArray { QString::fromLatin1(name), QString::fromUtf8(value) });
    return {
        { QStringLiteral("method"), QString::fromLatin1(r.method) },
        { QStringLiteral("path"), r.path },
        { QStringLiteral("query"), r.query.toString(QUrl::FullyEncoded) },
        { QStringLiteral("headers"), headers },
        { QStringLiteral("bodyBase64"), QString::fromLatin1(r.body.toBase64()) },
    };
}

QJsonObject bodyObject(const HttpRequest& r)
{
    // Too large, malformed or not an object all come back as an empty object. The callers then
    // find their field missing and answer with their own error.
    if (r.body.size() > kMaxJsonBody)
        return {};
    try {
        return rec::parseJson(r.body).toObject();
    } catch (const rec::DecodeError&) {
        return {};
    }
}

} // namespace

void TestControl::addRoutes(Router& router, DevServerState& state)
{
    // The handlers keep this object and the state by pointer or reference, so both must outlive
    // the router's use of them.
    router.add("POST", QStringLiteral("/__test/script"), [this](const HttpRequest& r, const RouteParams&) {
        std::optional<ScriptedReply> s = scriptFromJson(bodyObject(r));
        if (!s)
            return HttpReply::error(400, QStringLiteral("Bad script"));
        script(std::move(*s));
        return HttpReply::json(200, QJsonObject { { QStringLiteral("ok"), true } });
    });
    router.add("POST", QStringLiteral("/__test/release"), [this](const HttpRequest& r, const RouteParams&) {
        const QJsonValue path = bodyObject(r).value(QStringLiteral("path"));
        if (!path.isString())
            return HttpReply::error(400, QStringLiteral("path must be a string"));
        return HttpReply::json(200, QJsonObject { { QStringLiteral("released"), release(path.toString()) } });
    });
    router.add("GET", QStringLiteral("/__test/requests"), [this](const HttpRequest&, const RouteParams&) {
        QJsonArray out;
        for (const HttpRequest& r : requests())
            out.append(requestJson(r));
        return HttpReply::json(200, out);
    });
    router.add("POST", QStringLiteral("/__test/reset"), [this](const HttpRequest&, const RouteParams&) {
        reset();
        return HttpReply::json(200, QJsonObject { { QStringLiteral("ok"), true } });
    });
    router.add("POST", QStringLiteral("/__test/sockets/drop"), [this](const HttpRequest& r, const RouteParams&) {
        QJsonObject body;
        // No body at all is a valid request: with neither field set it ends everyone's sockets by
        // an abort. A body that is present must parse, unlike in the routes that use bodyObject().
        if (!r.body.isEmpty()) {
            auto parsed = jsonObjectBody(r);
            if (auto* refused = std::get_if<HttpReply>(&parsed))
                return *refused;
            body = std::get<QJsonObject>(std::move(parsed));
        }
        // A mistyped field is refused, not read as "everyone" or "abort".
        const QJsonValue user = body.value(QStringLiteral("userId"));
        const QJsonValue closeCode = body.value(QStringLiteral("closeCode"));
        if (!user.isUndefined() && !user.isNull() && !user.isString())
            return HttpReply::error(400, QStringLiteral("userId must be a string"));
        // toInt() gives 0 for a number with a fraction, so 1000.5 is compared with 0 and refused,
        // while 1000.0 equals 1000 and passes.
        if (!closeCode.isUndefined() && !closeCode.isNull()
            && (!closeCode.isDouble() || closeCode.toDouble() != double(closeCode.toInt())))
            return HttpReply::error(400, QStringLiteral("closeCode must be an integer"));
        const int code = closeCode.toInt(0);
        // 1000-4999 are the codes a close frame may carry; 0 means an abort.
        if (code != 0 && (code < 1000 || code > 4999))
            return HttpReply::error(400, QStringLiteral("Bad close code"));
        const int dropped = dropSockets(user.toString(), code);
        return HttpReply::json(200, QJsonObject { { QStringLiteral("dropped"), dropped } });
    });
    router.add("POST", QStringLiteral("/__test/session"), [&state](const HttpRequest& r, const RouteParams&) {
        const QString userId = bodyObject(r).value(QStringLiteral("userId")).toString();
        // A missing or mistyped userId arrives here as an empty string and goes through the same
        // lookup.
        if (!state.user(userId))
            return HttpReply::error(404, QStringLiteral("No such user"));
        const DevSession session = state.createSession(userId);
        return HttpReply::json(200, QJsonObject { { QStringLiteral("token"), session.token } })
            .withHeader(QByteArrayLiteral("Set-Cookie"), state.renewSession(session.token.toLatin1()));
    });
    router.add("POST", QStringLiteral("/__test/sessions/clear"), [&state](const HttpRequest&, const RouteParams&) {
        return HttpReply::json(200, QJsonObject { { QStringLiteral("ended"), state.endAllSessions() } });
    });
    router.add("POST", QStringLiteral("/__test/avatar/keep-address"),
               [&state](const HttpRequest& r, const RouteParams&) {
                   const QJsonValue keep = bodyObject(r).value(QStringLiteral("keep"));
                   if (!keep.isBool())
                       return HttpReply::error(400, QStringLiteral("keep must be true or false"));
                   state.accounts.avatarKeepsAddress = keep.toBool();
                   return HttpReply::json(200, QJsonObject { { QStringLiteral("ok"), true } });
               });
}

} // namespace devserver
