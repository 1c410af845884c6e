#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class AppState;
class ImageCache;
class QNetworkAccessManager;

// The picture as it is uploaded: always our own JPEG, at most kMaxBytes
// unless even the lowest quality is larger.
struct PreparedAvatar {
    enum class Outcome { ready, unreadable, empty, notAnImage };
    Outcome outcome = Outcome::ready;
    // Why the file could not be read.
    QString error;
    QByteArray jpeg;
    // Each quality encoded, in order, starting with kFirstQuality.
    QList<double> qualities;
};

// The profile's two requests, the display name and the avatar. One per
// application state, made on first use as its child, so a request outlives
// the page that started it: the reply still replaces the current user and
// clears the old picture from the caches when the page is gone.
class ProfileController final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxBytes = 2'097'152;
    static constexpr double kFirstQuality = 0.9;
    static constexpr double kQualityStep = 0.1;
    static constexpr double kLowestQuality = 0.1;

    enum class Result { notSent, succeeded, loadFailed, failed };

    // The state's controller, made when first asked for.
    static ProfileController& of(AppState& state);
    // Over other caches than the process's (tests); see of().
    ProfileController(AppState& state, ImageCache* imageCache, QNetworkAccessManager* network);

    bool isUpdatingName() const { return m_updatingName; }
    bool isUploadingAvatar() const { return m_uploadingAvatar; }
    // Why the server refused the last avatar upload that failed; empty when
    // it gave no reason.
    QString failureReason() const { return m_failureReason; }

    // Whether a name update for the field's text would be sent.
    bool acceptsName(const QString& field) const;
    // Sends the trimmed text alone; nothing while an update runs.
    QCoro::Task<Result> updateDisplayName(QString field);
    // Reads, prepares and uploads the file; nothing while an upload runs.
    QCoro::Task<Result> uploadAvatar(QString path);
    // Drops every cached copy of both pictures: the image cache's entries of
    // each size, in memory and on disk, and the network cache's response.
    void invalidateAvatarCache(const std::optional<QString>& oldAddress, const std::optional<QString>& newAddress);

    // Blocking: run it off the GUI thread.
    static PreparedAvatar prepareAvatar(const QString& path);
    static PreparedAvatar encodeAvatar(const QImage& image);

Q_SIGNALS:
    void busyChanged();

private:
    void setUpdatingName(bool value);
    void setUploadingAvatar(bool value);
    bool isSameSession(quint64 session, const QString& dropped) const;

    AppState& m_state;
    ImageCache* m_imageCache;
    QNetworkAccessManager* m_network;
    bool m_updatingName = false;
    bool m_uploadingAvatar = false;
    QString m_failureReason;
    // Raised at each sign-out.
    quint64 m_session = 0;
};
