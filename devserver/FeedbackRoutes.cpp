#include "JsonInput.h"
#include "Routes.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonObject>

namespace devserver {

namespace {

// A full-resolution screenshot in Base64 is far over the shared JSON cap.
constexpr qsizetype kMaxFeedbackBody = 32 * 1024 * 1024;

bool isFeedbackType(const QString& type)
{
    return type == QLatin1StringView("bug") || type == QLatin1StringView("feature")
        || type == QLatin1StringView("feedback");
}

// The JPEG behind standard Base64 text, or nothing when either does not hold.
std::optional<QByteArray> jpegOfBase64(const QString& text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    QBuffer buffer(&decoded.decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setDecideFormatFromContent(false);
    if (reader.read().isNull())
        return std::nullopt;
    return std::move(decoded.decoded);
}

HttpReply submitFeedback(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    if (request.body.size() > kMaxFeedbackBody)
        return HttpReply::error(413, QStringLiteral("Body too large"));
    auto parsed = jsonObjectBody(request, kMaxFeedbackBody);
    if (auto* refused = std::get_if<HttpReply>(&parsed))
        return *refused;
    const QJsonObject& body = std::get<QJsonObject>(parsed);

    FeedbackReport report;
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!it.value().isString())
            return HttpReply::error(400, QStringLiteral("Every value must be a string"));
        if (it.key() != QLatin1StringView("screenshot"))
            report.fields.insert(it.key(), it.value().toString());
    }
    if (!isFeedbackType(report.fields.value(QStringLiteral("type"))))
        return HttpReply::error(400, QStringLiteral("type must be bug, feature or feedback"));
    if (report.fields.value(QStringLiteral("message")).trimmed().isEmpty())
        return HttpReply::error(400, QStringLiteral("A message is required"));
    if (body.contains(QLatin1StringView("screenshot"))) {
        std::optional<QByteArray> jpeg = jpegOfBase64(body.value(QLatin1StringView("screenshot")).toString());
        if (!jpeg)
            return HttpReply::error(400, QStringLiteral("screenshot must be a Base64 JPEG"));
        report.screenshotJpeg = std::move(*jpeg);
    }

    FeedbackStore& store = state.feedback;
    report.id = QStringLiteral("FB-%1").arg(store.nextNumber++);
    report.senderId = session.userId;
    if (const User* sender = state.user(session.userId))
        report.senderEmail = sender->email;
    report.receivedAt = QDateTime::currentDateTimeUtc();
    const QString id = report.id;
    store.reports.append(std::move(report));
    if (store.reports.size() > FeedbackStore::kReportLimit)
        store.reports.removeFirst();
    return HttpReply::json(
        200,
        QJsonObject { { QStringLiteral("success"), true },
                      { QStringLiteral("issueId"), id },
                      { QStringLiteral("issueUrl"), state.absolute(QStringLiteral("/dev/feedback/") + id) } });
}

QString reportHtml(const FeedbackReport& r)
{
    static const char* const order[]
        = { "type", "message", "userEmail", "userName", "appVersion", "osVersion", "platform" };
    QString html = QStringLiteral("<section><h2>%1</h2><p>From %2 (%3), %4</p><dl>")
                       .arg(r.id.toHtmlEscaped(), r.senderEmail.toHtmlEscaped(), r.senderId.toHtmlEscaped(),
                            r.receivedAt.toString(Qt::ISODate));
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
        html += QStringLiteral("<dt>%1</dt><dd><pre>%2</pre></dd>")
                    .arg(key.toHtmlEscaped(), r.fields.value(key).toHtmlEscaped());
    }
    html += QStringLiteral("</dl>");
    // Checked as a JPEG when it came in, so the data address holds nothing else.
    if (!r.screenshotJpeg.isEmpty())
        html += QStringLiteral("<img alt=\"Screenshot\" style=\"max-width:100%\" src=\"data:image/jpeg;base64,")
            + QString::fromLatin1(r.screenshotJpeg.toBase64()) + QStringLiteral("\">");
    return html + QStringLiteral("</section>");
}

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
    for (auto it = state.feedback.reports.crbegin(); it != state.feedback.reports.crend(); ++it)
        body += reportHtml(*it);
    return privatePage(htmlPage(QStringLiteral("Feedback"), body));
}

HttpReply feedbackReport(const DevServerState& state, const HttpRequest& request, const QString& id)
{
    if (auto refused = pageRefusal(request))
        return *refused;
    const FeedbackReport* report = state.feedback.report(id);
    if (!report)
        return HttpReply::error(404, QStringLiteral("No such report"));
    return privatePage(htmlPage(QStringLiteral("Feedback ") + report->id, reportHtml(*report)));
}

} // namespace

void addFeedbackRoutes(Router& router, DevServerState& state)
{
    addProcedures(router, state, { { "/api/rpc/feedback/submit", submitFeedback } });
    router.add("GET", QStringLiteral("/dev/feedback"),
               [&state](const HttpRequest& r, const RouteParams&) { return feedbackList(state, r); });
    router.add("GET", QStringLiteral("/dev/feedback/:id"), [&state](const HttpRequest& r, const RouteParams& p) {
        return feedbackReport(state, r, p.value(QStringLiteral("id")));
    });
}

} // namespace devserver
