#pragma once

#include "api/AccountRecords.h"
#include "model/Record.h"
#include "session/AppState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>

class UrlOpener;

// Replies of "billing.create-checkout" and "billing.portal-session": the
// same key, each record of its own, so a failure names the one that failed.
template <const char* Name> struct BillingPageResponse {
    std::optional<QString> url;

    static constexpr const char* kTypeName = Name;
    static const auto& fields()
    {
        static const auto table = rec::FieldTable { rec::opt("url", &BillingPageResponse::url) };
        return table;
    }
    friend bool operator==(const BillingPageResponse& a, const BillingPageResponse& b) { return rec::equal(a, b); }
};
inline constexpr char kCheckoutResponseName[] = "CheckoutResponse";
inline constexpr char kPortalResponseName[] = "PortalResponse";
using CheckoutResponse = BillingPageResponse<kCheckoutResponseName>;
using PortalResponse = BillingPageResponse<kPortalResponseName>;

// The billing card: the active workspace's plan and status, asked for each
// time the card is shown, and the one button that opens the checkout or the
// billing portal in the browser. One per showing of the page; it reads only
// the active workspace of the application state.
class BillingSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(DisplayState displayState READ displayState NOTIFY changed)
    Q_PROPERTY(QString planName READ planName NOTIFY changed)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
    Q_PROPERTY(Tone statusTone READ statusTone NOTIFY changed)
    // "Renews …" or "Cancels …"; empty when the line is hidden.
    Q_PROPERTY(QString periodText READ periodText NOTIFY changed)
    Q_PROPERTY(bool showsUpgradeHint READ showsUpgradeHint NOTIFY changed)
    Q_PROPERTY(bool showsOverdueWarning READ showsOverdueWarning NOTIFY changed)
    Q_PROPERTY(bool isFree READ isFree NOTIFY changed)
    Q_PROPERTY(bool actionLoading READ actionLoading NOTIFY actionLoadingChanged)

public:
    enum class DisplayState { Loading, NotConfigured, Configured, Failed };
    Q_ENUM(DisplayState)
    enum class Tone { Green, Orange, Red, Secondary };
    Q_ENUM(Tone)

    explicit BillingSettingsModel(QObject* parent = nullptr);
    // Cancels a status load still running.
    ~BillingSettingsModel() override;

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* appState);
    // The desktop's when none is set. Not owned; must outlive the model and
    // any action it started.
    void setUrlOpener(UrlOpener* opener) { m_opener = opener; }

    DisplayState displayState() const;
    const BillingResponse& billing() const { return m_billing; }
    bool isLoading() const { return m_isLoading; }
    bool actionLoading() const { return m_actionLoading; }
    QString planName() const { return planName(m_billing.status); }
    QString statusLabel() const { return statusLabel(m_billing.status); }
    Tone statusTone() const { return statusTone(m_billing.status); }
    QString periodText() const;
    bool isFree() const { return m_billing.status == QLatin1String("free"); }
    bool showsUpgradeHint() const { return isFree(); }
    bool showsOverdueWarning() const { return m_billing.status == QLatin1String("past_due"); }

    static QString planName(const QString& status);
    static QString statusLabel(const QString& status);
    static Tone statusTone(const QString& status);
    // The locale's abbreviated date of a wire date ("Mar 4, 2026" in US
    // English); a text that does not read is returned as it is.
    static QString formatDate(const QString& text);

    // When the card comes on screen, and when it leaves; leaving stops the
    // load, which then ends as a failure.
    Q_INVOKABLE void startLoad() { loadBillingStatus(); }
    Q_INVOKABLE void stopLoad();
    // Checkout for the free plan, else the portal. One at a time.
    Q_INVOKABLE void runBillingAction();

    QCoro::Task<void> loadBillingStatus();

Q_SIGNALS:
    void appStateChanged();
    void changed();
    void actionLoadingChanged();

private:
    // Not tied to the card: it runs to its end after the card is gone.
    template <class Reply>
    QCoro::Task<void> openBillingPage(QPointer<BillingSettingsModel> self, QString procedure, QString failureText,
                                      QString organizationId);
    void setActionLoading(bool value);

    QPointer<AppState> m_appState;
    UrlOpener* m_opener = nullptr;
    BillingResponse m_billing { false, QStringLiteral("free"), std::nullopt, false, std::nullopt, false };
    bool m_isLoading = true;
    // A load has filled the state; a later failure keeps what it shows.
    bool m_filled = false;
    bool m_failed = false;
    bool m_actionLoading = false;
    std::stop_source m_loadStop;
};
