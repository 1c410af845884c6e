#pragma once

#include "platform/Clock.h"
#include "session/CallRepository.h"

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "session/AppState.h"

// One section of the connected banner's device menu: a row per device, the
// selected one checked. Rows change one by one.
class CallDeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the call overlay's model")
    // What the section says in place of rows when it has none.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY emptyTextChanged)
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, CheckedRole };
    struct Row {
        QString id;
        QString name;
        bool checked = false;
        friend bool operator==(const Row&, const Row&) = default;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Names shared by several devices get their place among them
    // ("Speakers", "Speakers (2)"), so that each row can be told apart.
    void update(const QList<PulseAudioDevice>& devices, const std::optional<QString>& selectedId);
    const QList<Row>& rows() const { return m_rows; }
    void setNoDeviceText(QString text) { m_noDeviceText = std::move(text); }
    QString emptyText() const { return m_rows.isEmpty() ? m_noDeviceText : QString(); }

Q_SIGNALS:
    void emptyTextChanged();

private:
    QList<Row> m_rows;
    QString m_noDeviceText;
};

// Everything the call banners show and do, over the call repository: QML
// only binds and animates.
class VoiceCallOverlayModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(Banner banner READ banner NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerName READ bannerName NOTIFY bannerChanged)
    Q_PROPERTY(bool hasCall READ hasCall NOTIFY bannerChanged)
    Q_PROPERTY(QString peerName READ peerName NOTIFY callChanged)
    Q_PROPERTY(QString peerImage READ peerImage NOTIFY callChanged)
    Q_PROPERTY(QString peerGradient READ peerGradient NOTIFY callChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY callChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY callChanged)
    Q_PROPERTY(QString muteSymbol READ muteSymbol NOTIFY callChanged)
    Q_PROPERTY(QColor muteColor READ muteColor NOTIFY muteColorChanged)
    Q_PROPERTY(QString muteAccessibleName READ muteAccessibleName NOTIFY callChanged)
    Q_PROPERTY(int dotCount READ dotCount NOTIFY dotCountChanged)
    // One short line when the call has no microphone or no speaker; empty
    // otherwise. Mute is off without a microphone.
    Q_PROPERTY(QString soundNotice READ soundNotice NOTIFY soundNoticeChanged)
    Q_PROPERTY(bool canMute READ canMute NOTIFY soundNoticeChanged)
    // Why the last call failed, on its own banner until dismissed or shown
    // for a while.
    Q_PROPERTY(QString failureText READ failureText NOTIFY bannerChanged)
    // The call's state as a reader is told it; empty without a banner.
    Q_PROPERTY(QString spokenState READ spokenState NOTIFY spokenStateChanged)
    Q_PROPERTY(CallDeviceListModel* inputDevices READ inputDevices CONSTANT)
    Q_PROPERTY(CallDeviceListModel* outputDevices READ outputDevices CONSTANT)

public:
    enum class Banner { none, incoming, outgoing, connecting, connected, failed };
    Q_ENUM(Banner)
    static constexpr qint64 kDotStepMs = 500;
    static constexpr qint64 kFailureShownMs = 10000;

    explicit VoiceCallOverlayModel(QObject* parent = nullptr);
    ~VoiceCallOverlayModel() override;

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* appState);
    // What the application state hands over; tests set them directly.
    void attach(CallRepository* repository, Clock* clock);

    Banner banner() const { return m_banner; }
    bool hasCall() const { return m_banner != Banner::none; }
    QString bannerName() const;
    QString peerName() const;
    QString peerImage() const;
    QString peerGradient() const;
    QString statusText() const;
    QString durationText() const;
    QString muteSymbol() const;
    QColor muteColor() const;
    QString muteAccessibleName() const;
    int dotCount() const { return m_dotCount; }
    QString soundNotice() const;
    bool canMute() const;
    QString failureText() const;
    static QString failureText(CallRepository::Failure failure);
    CallDeviceListModel* inputDevices() { return &m_inputs; }
    CallDeviceListModel* outputDevices() { return &m_outputs; }

    static QString durationText(qint64 seconds);
    static QString statusText(bool isLocalReady, bool isRemoteReady, const QString& name);
    QString spokenState() const;
    // One sentence of a state's words and the call's sound notice: speech
    // reads an ellipsis before a full stop as dots.
    Q_INVOKABLE static QString spokenLine(const QString& words, const QString& notice);
    // What a reader is told when the call is gone: why it ended, from the
    // repository's last end reason and the call that ended.
    Q_INVOKABLE QString callEndedWords() const;

    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void hangUp();
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void selectInputDevice(int row);
    Q_INVOKABLE void selectOutputDevice(int row);
    Q_INVOKABLE void dismissFailure();

Q_SIGNALS:
    void appStateChanged();
    void bannerChanged();
    // Just before the banner goes; `toNone` when no banner follows it.
    void bannerLeaving(bool toNone);
    void callChanged();
    void dotCountChanged();
    void soundNoticeChanged();
    void spokenStateChanged();
    // The call's mute state or the light/dark appearance changed.
    void muteColorChanged();

private:
    const Call* call() const;
    void onCallChanged();
    void refreshDevices();
    void onFailureChanged();
    Banner currentBanner() const;
    void showBanner();
    void startDots();
    void stopDots();
    void stepDots(TaskHandle handle);

    QPointer<AppState> m_appState;
    QPointer<CallRepository> m_repository;
    Clock* m_clock = nullptr;
    Banner m_banner = Banner::none;
    int m_dotCount = 0;
    std::optional<TaskHandle> m_dots;
    // The failure on show: set when the repository reports one, cleared
    // when dismissed, timed out or replaced by a call.
    bool m_showsFailure = false;
    std::optional<TaskHandle> m_failureTimeout;
    CallDeviceListModel m_inputs;
    CallDeviceListModel m_outputs;
    // Of the last call seen, which outlives it for its end's words.
    QString m_lastPeerName;
    bool m_lastPlacedHere = false;
};
