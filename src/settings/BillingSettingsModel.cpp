/*
 * Loads an organization's billing status and turns it into the texts and tones of the billing
 * page, and opens the checkout or portal page in answer to a click. Both requests are coroutines
 * that may outlive the model, so after each wait they test a guarded pointer before using a
 * member. Loading, failure and having been filled once are kept as separate flags, from which the
 * display state is worked out.
 */
#include "settings/BillingSettingsModel.h"

#include "model/ClientError.h"
#include "model/DateRule.h"
#include "model/LocalizedText.h"
#include "model/Log.h"
#include "platform/UrlOpener.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

constexpr const char* kBillingSettingsModelContext = "BillingSettingsContent";
constexpr QLatin1StringView kBillingSettingsModelTag { "[Settings]" };

// The locale's long date without the weekday and with the short month name:
// "MMM d, yyyy" in US English, "d. MMM yyyy" in German.
QString abbreviatedDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Takes the weekday at either end of the format along with its commas and spaces: "dddd, MMMM
    // d, yyyy" becomes "MMMM d, yyyy", and the next replacement makes it "MMM d, yyyy".
    static const QRegularExpression weekday(QStringLiteral("^\\s*dddd[,\\s]*|[,\\s]*dddd\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

} // namespace

BillingSettingsModel::BillingSettingsModel(QObject* parent)
    : QObject(parent)
{
}

// Destroying a stop_source does not request a stop, so a load still running has to be told here.
BillingSettingsModel::~BillingSettingsModel() { m_loadStop.request_stop(); }

void BillingSettingsModel::setAppState(AppState* appState)
{
    if (m_appState == appState)
        return;
    m_appState = appState;
    Q_EMIT appStateChanged();
}

BillingSettingsModel::DisplayState BillingSettingsModel::displayState() const
{
    // The order matters: loading hides everything else, and a failure shows only if no load has
    // ever succeeded. A failed reload after that keeps showing the last status received.
    if (m_isLoading)
        return DisplayState::Loading;
    if (m_failed && !m_filled)
        return DisplayState::Failed;
    return m_billing.billingEnabled ? DisplayState::Configured : DisplayState::NotConfigured;
}

QString BillingSettingsModel::planName(const QString& status)
{
    // Every status but "free" is named Pro, including a canceled or unpaid one; statusLabel()
    // tells those apart.
    return status == QLatin1String("free") ? text::localized(kBillingSettingsModelContext, "Free")
                                           : text::localized(kBillingSettingsModelContext, "Pro");
}

QString BillingSettingsModel::statusLabel(const QString& status)
{
    if (status == QLatin1String("active"))
        return QStringLiteral("ACTIVE");
    if (status == QLatin1String("past_due"))
        return QStringLiteral("PAST DUE");
    if (status == QLatin1String("canceled"))
        return QStringLiteral("CANCELED");
    if (status == QLatin1String("unpaid"))
        return QStringLiteral("UNPAID");
    return QStringLiteral("FREE");
}

BillingSettingsModel::Tone BillingSettingsModel::statusTone(const QString& status)
{
    if (status == QLatin1String("active"))
        return Tone::Green;
    if (status == QLatin1String("past_due"))
        return Tone::Orange;
    if (status == QLatin1String("canceled") || status == QLatin1String("unpaid"))
        return Tone::Red;
    return Tone::Secondary;
}

QString BillingSettingsModel::formatDate(const QString& text)
{
    // Text that does not parse as a date is shown as it came.
    const std::optional<QDateTime> time = DateRule::parse(text);
    if (!time)
        return text;
    const QLocale locale;
    // The day is the user's local one: 23:30 UTC falls on the next day in a zone one hour ahead.
    return locale.toString(time->toLocalTime().date(), abbreviatedDateFormat(locale));
}

QString BillingSettingsModel::periodText() const
{
    // No period end, or a free plan, gives an empty string.
    if (!m_billing.currentPeriodEnd || isFree())
        return {};
    const QString date = formatDate(*m_billing.currentPeriodEnd);
    return m_billing.cancelAtPeriodEnd ? text::localized(kBillingSettingsModelContext, "Cancels %@", { date })
                                       : text::localized(kBillingSettingsModelContext, "Renews %@", { date });
}

void BillingSettingsModel::stopLoad()
{
    m_loadStop.request_stop();
    // A stop_source that has been stopped stays stopped, so the next load needs a new one or its
    // token would be cancelled from the start.
    m_loadStop = std::stop_source();
}

QCoro::Task<void> BillingSettingsModel::loadBillingStatus()
{
    // Taken before the first wait; it turns null if the model is destroyed while the request is
    // out.
    const QPointer<BillingSettingsModel> self(this);
    // Without an organization there is nothing to ask for; loading ends without counting as a
    // failure.
    if (!m_appState || !m_appState->activeOrganization()) {
        m_isLoading = false;
        Q_EMIT changed();
        co_return;
    }
    APIClient& api = m_appState->authService().api();
    std::optional<QHash<QString, QString>> input
        = QHash<QString, QString> { { QStringLiteral("organizationId"), m_appState->activeOrganization()->id } };
    const std::stop_token stop = m_loadStop.get_token();
    try {
        const BillingResponse reply = co_await api.rpc<BillingResponse, QHash<QString, QString>>(
            QStringLiteral("billing.status"), std::move(input), stop);
        // From here on the members may be gone, so this test must come before the assignments.
        if (!self)
            co_return;
        m_billing = reply;
        m_filled = true;
        m_failed = false;
    } catch (...) {
        Log::line(kBillingSettingsModelTag, QStringLiteral("Failed to load billing status: ") + currentErrorText());
        if (!self)
            co_return;
        // The last good status in m_billing is left as it was, and m_filled still says whether
        // there is one.
        m_failed = true;
    }
    m_isLoading = false;
    Q_EMIT changed();
}

void BillingSettingsModel::runBillingAction()
{
    // One action at a time: a second click is ignored until the running one clears the flag.
    if (m_actionLoading || !m_appState || !m_appState->activeOrganization())
        return;
    // Set before the coroutine starts, since that may finish without ever waiting and clears the
    // flag at its end.
    setActionLoading(true);
    const QString id = m_appState->activeOrganization()->id;
    if (isFree())
        openBillingPage<CheckoutResponse>(this, QStringLiteral("billing.create-checkout"),
                                          QStringLiteral("Failed to create checkout: "), id);
    else
        openBillingPage<PortalResponse>(this, QStringLiteral("billing.portal-session"),
                                        QStringLiteral("Failed to open billing portal: "), id);
}

// Members are used directly only before the first wait, and through `self` after it. The texts
// come by value because the caller returns while the request is still out. Reply is a checkout or
// portal answer; a reply without a url opens nothing, and strict parsing leaves a malformed one as
// an invalid QUrl instead of repairing it.
template <class Reply>
QCoro::Task<void> BillingSettingsModel::openBillingPage(QPointer<BillingSettingsModel> self, QString procedure,
                                                        QString failureText, QString organizationId)
{
    APIClient& api = m_appState->authService().api();
    std::optional<QHash<QString, QString>> input
        = QHash<QString, QString> { { QStringLiteral("organizationId"), organizationId } };
    try {
        const Reply reply = co_await api.rpc<Reply, QHash<QString, QString>>(procedure, std::move(input));
        // The page may have closed meanwhile, and its opener with it.
        if (!self)
            Log::line(kBillingSettingsModelTag, QStringLiteral("Billing page ready after its page closed; not opened"));
        else if (reply.url)
            (self->m_opener ? self->m_opener : &UrlOpener::desktop())->open(QUrl(*reply.url, QUrl::StrictMode));
    } catch (...) {
        Log::line(kBillingSettingsModelTag, failureText + currentErrorText());
    }
    // Reached after success and failure alike, so the action becomes available again either way.
    if (self)
        self->setActionLoading(false);
}

void BillingSettingsModel::setActionLoading(bool value)
{
    if (m_actionLoading == value)
        return;
    m_actionLoading = value;
    Q_EMIT actionLoadingChanged();
}
