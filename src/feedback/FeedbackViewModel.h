#pragma once

#include "model/Record.h"
#include "platform/Clock.h"
#include "session/AppState.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

class APIClient;

// The kind of report. Its raw value is the label of its pill.
enum class FeedbackType { bug, feature, feedback };

template <> struct rec::EnumTraits<FeedbackType> {
    static constexpr std::string_view name = "FeedbackType";
    static constexpr std::array<std::pair<FeedbackType, std::string_view>, 3> table { {
        { FeedbackType::bug, "Bug Report" },
        { FeedbackType::feature, "Feature Request" },
        { FeedbackType::feedback, "General Feedback" },
    } };
};

namespace feedback {

// In the order of the pills.
const QList<FeedbackType>& allTypes();
// None for any text but the three labels.
inline std::optional<FeedbackType> typeFromLabel(QStringView label) { return rec::parseRaw<FeedbackType>(label); }
inline QString label(FeedbackType type) { return rec::rawValue(type); }
QString symbol(FeedbackType type);
// What "feedback.submit" takes as "type".
QString wireValue(FeedbackType type);

} // namespace feedback

// Reply of "feedback.submit".
struct FeedbackResponse {
    bool success = false;
    std::optional<QString> issueId;
    std::optional<QString> issueUrl;

    static constexpr const char* kTypeName = "FeedbackResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("success", &FeedbackResponse::success),
            opt("issueId", &FeedbackResponse::issueId),
            opt("issueUrl", &FeedbackResponse::issueUrl),
        };
        return table;
    }
    friend bool operator==(const FeedbackResponse& a, const FeedbackResponse& b) { return rec::equal(a, b); }
};

// The feedback sheet's state: one per showing of the sheet, dropped with it.
// The submission it starts is not: it completes and logs after the sheet is
// gone, and its result reaches only the sheet that started it.
class FeedbackViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QStringList typeLabels READ typeLabels CONSTANT)
    Q_PROPERTY(QString feedbackTypeLabel READ feedbackTypeLabel NOTIFY feedbackTypeChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    // A QImage; anything else, or a null image, is none.
    Q_PROPERTY(QVariant screenshot READ screenshotValue WRITE setScreenshotValue NOTIFY screenshotChanged)
    Q_PROPERTY(bool hasScreenshot READ hasScreenshot NOTIFY screenshotChanged)
    Q_PROPERTY(bool includeScreenshot READ includeScreenshot WRITE setIncludeScreenshot NOTIFY includeScreenshotChanged)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY isSubmittingChanged)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY submitResultChanged)
    Q_PROPERTY(bool succeeded READ succeeded NOTIFY submitResultChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY submitResultChanged)
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY messageChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(bool submitEnabled READ submitEnabled NOTIFY canSubmitChanged)

public:
    static constexpr qint64 kDismissDelayMs = 1500;
    static constexpr double kJpegQuality = 0.6;
    // "osVersion" names the distribution and its kernel.
    static inline const QString kPlatform = QStringLiteral("Linux");
    static inline const QString kProcedure = QStringLiteral("feedback.submit");
    // Looked up in the string table when a submission ends.
    static constexpr const char* kSuccessText = QT_TR_NOOP("Feedback submitted. Thank you!");
    static constexpr const char* kErrorText = QT_TR_NOOP("Failed to submit. Please try again.");

    struct SubmitResult {
        bool success = false;
        QString text;
    };

    explicit FeedbackViewModel(QObject* parent = nullptr);
    // A close still pending does nothing after this.
    ~FeedbackViewModel() override;

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* appState);

    QStringList typeLabels() const;
    FeedbackType feedbackType() const { return m_feedbackType; }
    void setFeedbackType(FeedbackType type);
    QString feedbackTypeLabel() const { return feedback::label(m_feedbackType); }
    // Unknown labels change nothing.
    Q_INVOKABLE void selectType(const QString& label);
    Q_INVOKABLE static QString symbolFor(const QString& label);

    QString message() const { return m_message; }
    void setMessage(const QString& message);
    const std::optional<QImage>& screenshot() const { return m_screenshot; }
    void setScreenshot(std::optional<QImage> image);
    QVariant screenshotValue() const { return m_screenshot ? QVariant(*m_screenshot) : QVariant(); }
    void setScreenshotValue(const QVariant& value);
    bool hasScreenshot() const { return m_screenshot.has_value(); }
    bool includeScreenshot() const { return m_includeScreenshot; }
    void setIncludeScreenshot(bool include);
    bool isSubmitting() const { return m_isSubmitting; }
    const std::optional<SubmitResult>& submitResult() const { return m_submitResult; }
    bool hasResult() const { return m_submitResult.has_value(); }
    bool succeeded() const { return m_submitResult && m_submitResult->success; }
    QString resultText() const { return m_submitResult ? m_submitResult->text : QString(); }

    // The editor is empty, before any trimming.
    bool showsPlaceholder() const { return m_message.isEmpty(); }
    // A message that is not blank, and no success yet: after a failure the
    // report can be sent again.
    bool canSubmit() const;
    bool submitEnabled() const { return canSubmit() && !m_isSubmitting; }

    // Starts the submission when the form allows it.
    Q_INVOKABLE void submit();
    // The close button: at once, also while sending.
    Q_INVOKABLE void close();

    // The build number beside QCoreApplication::applicationVersion(), handed
    // over at start-up; empty when the build has none, and the report then
    // names the build's commit.
    static void setBuildNumber(const QString& number);
    static QString buildNumber();
    // "<short> (<build>)": the build's own version and commit stand in for
    // empty ones, "unknown" for what the build does not know either.
    static QString appVersionText(const QString& shortVersion, const QString& buildNumber);
    // The system's product name and kernel version.
    static QString osVersionText();
    // Standard Base64 of the picture's JPEG at kJpegQuality, at its pixel
    // size; empty when encoding fails. Any thread.
    static QString screenshotText(const QImage& image);

Q_SIGNALS:
    void appStateChanged();
    void feedbackTypeChanged();
    void messageChanged();
    void screenshotChanged();
    void includeScreenshotChanged();
    void isSubmittingChanged();
    void submitResultChanged();
    void canSubmitChanged();
    void dismiss();

private:
    // What is read when Submit is pressed; the type is read later.
    struct Submission {
        QString message;
        QString userEmail;
        QString userName;
        QString appVersion;
        QString osVersion;
        std::optional<QImage> screenshot;
        FeedbackType typeAtPress = FeedbackType::bug;
    };
    static QCoro::Task<void> run(QPointer<FeedbackViewModel> self, QPointer<APIClient> api, Submission submission);
    void finish(SubmitResult result);
    void setSubmitting(bool value);

    QPointer<AppState> m_appState;
    FeedbackType m_feedbackType = FeedbackType::bug;
    QString m_message;
    std::optional<QImage> m_screenshot;
    bool m_includeScreenshot = true;
    bool m_isSubmitting = false;
    std::optional<SubmitResult> m_submitResult;
    // The delayed close after a success; cancelled with the sheet.
    TaskHandle m_closeHandle;
};
