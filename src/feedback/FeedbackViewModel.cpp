/*
 * Holds the feedback form's state and sends it as one report. Submitting takes a snapshot of the
 * form and hands it to a static coroutine, which encodes the screenshot on a worker thread, calls
 * the server and turns each outcome into a result. The coroutine reaches the form only through a
 * guarded pointer, so it can finish after the form is gone. A success also schedules the sheet's
 * dismissal, while a failure leaves the form ready for another try.
 */
#include "feedback/FeedbackViewModel.h"

#include "api/APIClient.h"
#include "model/BuildInfo.h"
#include "model/ClientError.h"
#include "model/Log.h"
#include "ui/images/ImageCache.h"

#include <QCoreApplication>
#include <QFuture>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace feedback {

// The order here is also the order of typeLabels(). The list is a local static, so the returned
// reference stays valid.
const QList<FeedbackType>& allTypes()
{
    static const QList<FeedbackType> types { FeedbackType::bug, FeedbackType::feature, FeedbackType::feedback };
    return types;
}

QString symbol(FeedbackType type)
{
    switch (type) {
    case FeedbackType::bug:
        return QStringLiteral("ladybug");
    case FeedbackType::feature:
        return QStringLiteral("lightbulb");
    case FeedbackType::feedback:
        break;
    }
    return QStringLiteral("bubble.left");
}

// These strings differ from the pill labels: "Feature Request" is sent as "feature". Changing a
// label leaves the request as it was.
QString wireValue(FeedbackType type)
{
    switch (type) {
    case FeedbackType::bug:
        return QStringLiteral("bug");
    case FeedbackType::feature:
        return QStringLiteral("feature");
    case FeedbackType::feedback:
        break;
    }
    return QStringLiteral("feedback");
}

} // namespace feedback

namespace {

const QString kUnknown = QStringLiteral("unknown");
QString s_buildNumber;

// A reply that decodes but says the report was not taken.
class FeedbackRejected final : public ClientError {
public:
    QString errorDescription() const override { return QStringLiteral("The server did not accept the feedback"); }
};

} // namespace

FeedbackViewModel::FeedbackViewModel(QObject* parent)
    : QObject(parent)
{
}

// The pending close belongs to this object, so it is cancelled before the members go.
FeedbackViewModel::~FeedbackViewModel() { m_closeHandle.cancel(); }

void FeedbackViewModel::setAppState(AppState* appState)
{
    if (m_appState == appState)
        return;
    m_appState = appState;
    Q_EMIT appStateChanged();
}

QStringList FeedbackViewModel::typeLabels() const
{
    QStringList labels;
    for (FeedbackType type : feedback::allTypes())
        labels.append(feedback::label(type));
    return labels;
}

void FeedbackViewModel::setFeedbackType(FeedbackType type)
{
    if (m_feedbackType == type)
        return;
    m_feedbackType = type;
    Q_EMIT feedbackTypeChanged();
}

void FeedbackViewModel::selectType(const QString& label)
{
    if (const std::optional<FeedbackType> type = feedback::typeFromLabel(label))
        setFeedbackType(*type);
}

QString FeedbackViewModel::symbolFor(const QString& label)
{
    const std::optional<FeedbackType> type = feedback::typeFromLabel(label);
    return type ? feedback::symbol(*type) : QString();
}

void FeedbackViewModel::setMessage(const QString& message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
    // canSubmit depends on the text but has its own signal, so bindings to it would go stale
    // without this.
    Q_EMIT canSubmitChanged();
}

void FeedbackViewModel::setScreenshot(std::optional<QImage> image)
{
    if (image && image->isNull())
        image.reset();
    // Going from none to none is silent. Any real picture replaces the old one and signals,
    // without a comparison.
    if (!image && !m_screenshot)
        return;
    m_screenshot = std::move(image);
    Q_EMIT screenshotChanged();
}

void FeedbackViewModel::setScreenshotValue(const QVariant& value)
{
    setScreenshot(value.canConvert<QImage>() ? std::optional(value.value<QImage>()) : std::nullopt);
}

void FeedbackViewModel::setIncludeScreenshot(bool include)
{
    if (m_includeScreenshot == include)
        return;
    m_includeScreenshot = include;
    Q_EMIT includeScreenshotChanged();
}

bool FeedbackViewModel::canSubmit() const { return !m_message.trimmed().isEmpty() && !succeeded(); }

void FeedbackViewModel::setSubmitting(bool value)
{
    if (m_isSubmitting == value)
        return;
    m_isSubmitting = value;
    Q_EMIT isSubmittingChanged();
    // submitEnabled shares this signal, so it has to fire whenever the sending state flips.
    Q_EMIT canSubmitChanged();
}

void FeedbackViewModel::submit()
{
    const QString trimmed = m_message.trimmed();
    // The trimmed text is what gets sent: "  hi " goes out as "hi". submitEnabled() also turns
    // away a second press while a submission runs and any press after a success.
    if (trimmed.isEmpty() || !submitEnabled() || !m_appState)
        return;
    // Set before the first signal below and before the coroutine starts, so a nested call to
    // submit() is refused.
    setSubmitting(true);
    // A banner from the last try stays until this one starts.
    if (m_submitResult) {
        m_submitResult.reset();
        Q_EMIT submitResultChanged();
    }

    Submission s;
    s.message = trimmed;
    s.typeAtPress = m_feedbackType;
    // With the switch off, the submission has no picture although the form keeps it.
    if (m_includeScreenshot)
        s.screenshot = m_screenshot;
    s.appVersion = appVersionText(QCoreApplication::applicationVersion(), buildNumber());
    s.osVersion = osVersionText();
    const std::optional<User> user = m_appState->currentUser();
    s.userEmail = user ? user->email : kUnknown;
    // A name, even an empty one, goes as it is; only none is "unknown".
    s.userName = user && user->name ? *user->name : kUnknown;
    run(QPointer(this), QPointer(&m_appState->authService().api()), std::move(s));
}

// Static, with its parameters taken by value, so the coroutine's frame owns all it needs once the
// form is destroyed. Each use of the form after a suspension has to test the guarded pointer
// again.
QCoro::Task<void> FeedbackViewModel::run(QPointer<FeedbackViewModel> self, QPointer<APIClient> api,
                                         Submission submission)
{
    QString screenshot;
    if (submission.screenshot) {
        // Off the GUI thread, so that the sheet's spinner keeps turning.
        QFuture<QString> encoding
            = QtConcurrent::run([image = *submission.screenshot] { return screenshotText(image); });
        screenshot = co_await encoding;
        // An empty text means that encoding failed. The report still goes out, only without its
        // "screenshot" entry.
        if (screenshot.isEmpty())
            Log::line(QStringLiteral("[Feedback] Screenshot could not be encoded; sending without it"));
    }

    // A sheet closed meanwhile leaves the type it had when Submit was pressed.
    const FeedbackType type = self ? self->m_feedbackType : submission.typeAtPress;
    std::optional<QHash<QString, QString>> body = QHash<QString, QString> {
        { QStringLiteral("type"), feedback::wireValue(type) },
        { QStringLiteral("message"), submission.message },
        { QStringLiteral("userEmail"), submission.userEmail },
        { QStringLiteral("userName"), submission.userName },
        { QStringLiteral("appVersion"), submission.appVersion },
        { QStringLiteral("osVersion"), submission.osVersion },
        { QStringLiteral("platform"), kPlatform },
    };
    if (!screenshot.isEmpty())
        body->insert(QStringLiteral("screenshot"), screenshot);

    std::optional<SubmitResult> result;
    try {
        // The client may have gone during the encoding. Throwing here leads into the same failure
        // path as a failed request.
        if (!api)
            throw APIError::invalidResponse();
        const FeedbackResponse reply
            = co_await api->rpc<FeedbackResponse, QHash<QString, QString>>(kProcedure, std::move(body));
        // A refusal joins the other errors in the catch block: the reason goes to the log, and the
        // user sees the general failure text.
        if (!reply.success)
            throw FeedbackRejected();
        result = SubmitResult { true, tr(kSuccessText) };
    } catch (...) {
        Log::line(QStringLiteral("[Feedback] Submit failed: ") + currentErrorText());
        result = SubmitResult { false, tr(kErrorText) };
    }
    if (self)
        self->finish(*result);
}

void FeedbackViewModel::finish(SubmitResult result)
{
    const bool success = result.success;
    m_submitResult = std::move(result);
    // Listeners learn of the result while isSubmitting is still true.
    Q_EMIT submitResultChanged();
    if (success && m_appState) {
        // The callback holds a guarded pointer, not a bare one, and does nothing when the wait was
        // cancelled.
        const QPointer<FeedbackViewModel> self(this);
        m_appState->clock().schedule(kDismissDelayMs, m_closeHandle, [self](bool cancelled) {
            if (!cancelled && self)
                Q_EMIT self->dismiss();
        });
    }
    // Comes after the result is stored. setSubmitting() sends canSubmitChanged, which then reports
    // the final state; the other way round, Submit would be enabled for a moment after a success.
    setSubmitting(false);
}

void FeedbackViewModel::close()
{
    // Without this, closing by hand within the 1500 ms after a success would send dismiss a second
    // time.
    m_closeHandle.cancel();
    Q_EMIT dismiss();
}

void FeedbackViewModel::setBuildNumber(const QString& number) { s_buildNumber = number; }

QString FeedbackViewModel::buildNumber() { return s_buildNumber; }

QString FeedbackViewModel::appVersionText(const QString& shortVersion, const QString& buildNumber)
{
    // Each half falls back by itself: "1.2" with an empty build number and the commit "abc" gives
    // "1.2 (abc)".
    const auto known = [](const QString& given, const QString& built) {
        return !given.isEmpty() ? given : !built.isEmpty() ? built : kUnknown;
    };
    // Both values go into one arg() call, so a "%2" inside the first is not taken for a
    // placeholder.
    return QStringLiteral("%1 (%2)").arg(known(shortVersion, BuildInfo::version()),
                                         known(buildNumber, BuildInfo::commit()));
}

QString FeedbackViewModel::osVersionText()
{
    return QStringLiteral("%1 (kernel %2)").arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
}

QString FeedbackViewModel::screenshotText(const QImage& image)
{
    // An empty result is the caller's only sign of failure, as nothing is thrown or logged here.
    const QByteArray jpeg = jpegData(image, kJpegQuality);
    return jpeg.isEmpty() ? QString() : QString::fromLatin1(jpeg.toBase64());
}
