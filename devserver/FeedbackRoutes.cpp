/*
 * Takes feedback reports from signed-in people and shows them as web pages to this machine. A
 * submitted body is checked in full before a report gets its number and joins state.feedback, so a
 * refused one leaves no trace there. The list, the single report and its screenshot read from that
 * same store, each after pageRefusal has let the request through. reportHtml writes both the short
 * and the long form of a report, escaping what the sender wrote.
 */
#include "JsonInput.h"
#include "Pictures.h"
#include "Routes.h"

#include <QJsonObject>
#include <QUrl>

namespace devserver {

namespace {

// A full-resolution screenshot in Base64 is far over the shared JSON cap;
// the texts beside it have a small cap of their own.
constexpr qsizetype kMaxFeedbackBody = 32 * 1024 * 1024;
// Counted in QString units, not bytes, over keys and values together: 65536 in all. The screenshot
// is left out of the sum.
constexpr qsizetype kMaxFeedbackText = 64 * 1024;
// The list shows this much of each text; the report's own page all of it.
constexpr qsizetype kListedTextLength = 500;

// An exact match: "Bug" or an empty text is refused.
bool isFeedbackType(const QString& type)
{
    return type == QLatin1StringView("bug") || type == QLatin1StringView("feature")
        || type == QLatin1StringView("feedback");
}

// The JPEG behind standard Base64 text, or nothing when either does not hold.
std::optional<QByteArray> jpegOfBase64(const QString& text)
{
    // Qt also decodes Base64 without its padding, so the length test is what demands it: six
    // characters are refused even if they decode. An empty text ends here too.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    // The picture is decoded just to prove that it is a JPEG; the bytes kept are those that were
    // sent, not a new encoding.
    if (decodePicture(decoded.decoded, "jpeg").isNull())
        return std::nullopt;
    return std::move(decoded.decoded);
}

HttpReply submitFeedback(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    // The larger cap has to be passed to jsonObjectBody as well, or its usual one would refuse a
    // body that got past this line.
    if (request.body.size() > kMaxFeedbackBody)
        return HttpReply::error(413, QStringLiteral("Body too large"));
    auto parsed = jsonObjectBody(request, kMaxFeedbackBody);
    if (auto* refused = std::get_if<HttpReply>(&parsed))
        return *refused;
    const QJsonObject& body = std::get<QJsonObject>(parsed);

    FeedbackReport report;
    qsizetype textBytes = 0;
    for (auto it = body.begin(); it != body.end(); ++it) {
        // Stands before the screenshot is skipped, so a screenshot of null or a number is refused
        // here as well.
        if (!it.value().isString())
            return HttpReply::error(400, QStringLiteral("Every value must be a string"));
        if (it.key() == QLatin1StringView("screenshot"))
            continue;
        const QString value = it.value().toString();
        // Keys count too, as unknown ones are accepted and kept: "type" with "bug" adds 4 + 3 = 7.
        // The sum is tested before the text is stored, so a report never holds more than the cap.
        textBytes += it.key().size() + value.size();
        if (textBytes > kMaxFeedbackText)
            return HttpReply::error(
                413, QStringLiteral("The texts of a report are at most %1 characters together").arg(kMaxFeedbackText));
        report.fields.insert(it.key(), value);
    }
    // A missing key reads as an empty text, so this refuses an absent type too, as the next test
    // does an absent message.
    if (!isFeedbackType(report.fields.value(QStringLiteral("type"))))
        return HttpReply::error(400, QStringLiteral("type must be bug, feature or feedback"));
    // Trimmed for the test alone; the message is stored as it was written.
    if (report.fields.value(QStringLiteral("message")).trimmed().isEmpty())
        return HttpReply::error(400, QStringLiteral("A message is required"));
    // A report may come without a screenshot, but one that is present must hold, even an empty
    // text. Decoding is the costliest check, so it comes after the others.
    if (body.contains(QLatin1StringView("screenshot"))) {
        std::optional<QByteArray> jpeg = jpegOfBase64(body.value(QLatin1StringView("screenshot")).toString());
        if (!jpeg)
            return HttpReply::error(
                400, QStringLiteral("screenshot must be a Base64 JPEG of at most %1 pixels").arg(kMaxPicturePixels));
        report.screenshotJpeg = std::move(*jpeg);
    }

    FeedbackStore& store = state.feedback;
    // Numbers are handed out here, after the last check, so refused reports use none up.
    report.id = QStringLiteral("FB-%1").arg(store.nextNumber++);
    report.senderId = session.userId;
    // The sender comes from the session; a userEmail in the body is kept as one more text and
    // doesn't change it. If the user is no longer known, the address stays empty and the report is
    // still taken.
    if (const User* sender = state.user(session.userId))
        report.senderEmail = sender->email;
    report.receivedAt = QDateTime::currentDateTimeUtc();
    // Copied out first, because the report is moved into the store while the reply still needs its
    // id.
    const QString id = report.id;
    store.reports.append(std::move(report));
    store.trim();
    return HttpReply::json(
        200,
        QJsonObject { { QStringLiteral("success"), true },
                      { QStringLiteral("issueId"), id },
                      { QStringLiteral("issueUrl"), state.absolute(QStringLiteral("/dev/feedback/") + id) } });
}

// The whole report, or in the list its texts cut short; the screenshot is
// its own address either way, so no page holds it.
QString reportHtml(const FeedbackReport& r, bool listed)
{
    // These come first and in this order; other keys follow them, so nothing that was sent is
    // hidden.
    static const char* const order[]
        = { "type", "message", "userEmail", "userName", "appVersion", "osVersion", "platform" };
    // Percent-encoded for the path, which also keeps quotes and angle brackets out of the
    // attributes it is put into.
    const QString address = QStringLiteral("/dev/feedback/") + QString::fromLatin1(QUrl::toPercentEncoding(r.id));
    // All four values go into one arg call, which fills the places at once; with chained calls a
    // "%2" in a sender's address could be taken for a placeholder.
    QString html
        = QStringLiteral("<section><h2>%1</h2><p>From %2 (%3), %4</p><dl>")
              .arg(listed ? QStringLiteral("<a href=\"%1\">%2</a>").arg(address, r.id.toHtmlEscaped())
                          : r.id.toHtmlEscaped(),
                   r.senderEmail.toHtmlEscaped(), r.senderId.toHtmlEscaped(), r.receivedAt.toString(Qt::ISODate));
    QStringList keys;
    for (const char* key : order)
        keys.append(QLatin1StringView(key));
    for (const QString& key : r.fields.keys()) {
        if (!keys.contains(key))
            keys.append(key);
    }
    for (const QString& key : keys) {
        if (!r.fields.contains(key))
            continue;
        QString value = r.fields.value(key);
        // Cut before it is escaped, so an entity such as &amp; can't be split. A text of 600 shows
        // its first 500 and an ellipsis.
        if (listed && value.size() > kListedTextLength)
            value = value.left(kListedTextLength) + QStringLiteral("…");
        html += QStringLiteral("<dt>%1</dt><dd><pre>%2</pre></dd>").arg(key.toHtmlEscaped(), value.toHtmlEscaped());
    }
    html += QStringLiteral("</dl>");
    if (!r.screenshotJpeg.isEmpty()) {
        const QString picture = address + QStringLiteral("/screenshot");
        // The list links to the picture, so opening it doesn't load the screenshot of every
        // report.
        html += listed ? QStringLiteral("<p><a href=\"%1\">Screenshot</a></p>").arg(picture)
                       : QStringLiteral("<img alt=\"Screenshot\" style=\"max-width:100%\" src=\"%1\">").arg(picture);
    }
    return html + QStringLiteral("</section>");
}

// No value means the request may go on. Callers ask this before they look up a report, so another
// machine gets the same 403 whether or not the id exists.
std::optional<HttpReply> pageRefusal(const HttpRequest& request)
{
    if (!fromThisMachine(request))
        return HttpReply::error(403, QStringLiteral("Feedback is only served to this machine"));
    return std::nullopt;
}

HttpReply feedbackList(const DevServerState& state, const HttpRequest& request)
{
    if (auto refused = pageRefusal(request))
        return *refused;
    QString body = QStringLiteral("<h1>Feedback</h1>");
    if (state.feedback.reports.isEmpty())
        body += QStringLiteral("<p>No reports yet.</p>");
    // Reports are appended as they arrive, so walking backwards puts the newest on top.
    for (auto it = state.feedback.reports.crbegin(); it != state.feedback.reports.crend(); ++it)
        body += reportHtml(*it, true);
    return privatePage(htmlPage(QStringLiteral("Feedback"), body));
}

HttpReply feedbackReport(const DevServerState& state, const HttpRequest& request, const QString& id)
{
    if (auto refused = pageRefusal(request))
        return *refused;
    const FeedbackReport* report = state.feedback.report(id);
    if (!report)
        return HttpReply::error(404, QStringLiteral("No such report"));
    return privatePage(htmlPage(QStringLiteral("Feedback ") + report->id, reportHtml(*report, false)));
}

HttpReply feedbackScreenshot(const DevServerState& state, const HttpRequest& request, const QString& id)
{
    if (auto refused = pageRefusal(request))
        return *refused;
    const FeedbackReport* report = state.feedback.report(id);
    // An unknown report and one without a screenshot get the same answer.
    if (!report || report->screenshotJpeg.isEmpty())
        return HttpReply::error(404, QStringLiteral("No such screenshot"));
    // Checked as a JPEG when it came in.
    return HttpReply::bytes(200, report->screenshotJpeg, QByteArrayLiteral("image/jpeg"))
        .withHeader("Cache-Control", "no-store")
        .withHeader("X-Content-Type-Options", "nosniff");
}

} // namespace

// Submitting goes through addProcedures, which hands over the session. The three pages ask for no
// session; the pageRefusal call in each handler is their gate, so a new page needs that call as
// well.
void addFeedbackRoutes(Router& router, DevServerState& state)
{
    addProcedures(router, state, { { "/api/rpc/feedback/submit", submitFeedback } });
    router.add("GET", QStringLiteral("/dev/feedback"),
               [&state](const HttpRequest& r, const RouteParams&) { return feedbackList(state, r); });
    router.add("GET", QStringLiteral("/dev/feedback/:id"), [&state](const HttpRequest& r, const RouteParams& p) {
        return feedbackReport(state, r, p.value(QStringLiteral("id")));
    });
    router.add("GET", QStringLiteral("/dev/feedback/:id/screenshot"),
               [&state](const HttpRequest& r, const RouteParams& p) {
                   return feedbackScreenshot(state, r, p.value(QStringLiteral("id")));
               });
}

} // namespace devserver
