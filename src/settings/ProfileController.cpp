/*
 * Sends the profile's display name and avatar to the server and makes the user it returns the
 * current one. A picture is read and encoded on a worker thread, uploaded, and its old copies are
 * dropped from the caches before the new user is set. One busy flag for each kind of request keeps
 * a second of that kind from starting. After a wait the code checks first that the controller
 * still exists, then that m_session is unchanged, and only then touches the state.
 */
#include "settings/ProfileController.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/HttpSession.h"
#include "model/ClientError.h"
#include "model/Log.h"
#include "session/AppState.h"
#include "ui/images/ImageCache.h"

#include <QAbstractNetworkCache>
#include <QFile>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace {

constexpr QLatin1StringView kProfileControllerTag { "[Settings]" };

// What a refusing server said, when it said something.
std::optional<QString> serverReason(const std::exception_ptr& error)
{
    // Rethrown only to sort it by type: an APIError can carry a reason, anything else ends as
    // nullopt.
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        return e.serverReason();
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<QUrl> parsedAddress(const std::optional<QString>& address)
{
    if (!address || address->isEmpty())
        return std::nullopt;
    // Strict parsing rejects a malformed address instead of repairing it into one that no cache
    // entry was stored under.
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

// The state's child list is the only registry: the constructor makes the controller a child of the
// state, so the next call finds it here. Nothing locks this, so call it on the state's own thread.
ProfileController& ProfileController::of(AppState& state)
{
    if (auto* existing = state.findChild<ProfileController*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new ProfileController(state, &ImageCache::shared(), &HttpSession::manager());
}

ProfileController::ProfileController(AppState& state, ImageCache* imageCache, QNetworkAccessManager* network)
    : QObject(&state)
    , m_state(state)
    , m_imageCache(imageCache)
    , m_network(network)
{
    // Requests keep the number they started with. One begun at 3 that finds 4 is dropped, even if
    // the same person has signed in again.
    connect(&state, &AppState::sessionReset, this, [this] { ++m_session; });
}

bool ProfileController::isSameSession(quint64 session, const QString& dropped) const
{
    // An account that signed out meanwhile: its reply taken as the user would
    // show the main window again, or replace the next person, and its upload
    // sent now would go out under the next person's token.
    if (session == m_session)
        return true;
    Log::line(kProfileControllerTag, QStringLiteral("Dropped the ") + dropped + QStringLiteral(" after sign-out"));
    return false;
}

bool ProfileController::acceptsName(const QString& field) const
{
    const QString name = field.trimmed();
    if (name.isEmpty() || m_updatingName)
        return false;
    const std::optional<User>& user = m_state.currentUser();
    // Compared after trimming: with the current name "abc", the field " abc " is refused and
    // "abcd" accepted. Without a user or a name, any text that isn't blank passes.
    return !(user && user->name && *user->name == name);
}

// The field is taken by value because a coroutine's reference parameter could dangle once it is
// suspended.
QCoro::Task<ProfileController::Result> ProfileController::updateDisplayName(QString field)
{
    if (!acceptsName(field))
        co_return Result::notSent;
    const QPointer<ProfileController> self(this);
    const quint64 session = m_session;
    APIClient& api = m_state.authService().api();
    // Raised before the first wait, so a second call meets acceptsName's refusal and returns
    // notSent.
    setUpdatingName(true);
    Result result = Result::succeeded;
    try {
        User user = co_await api.updateProfile(field.trimmed(), std::nullopt);
        // The server has taken the name, so this counts as a success though no controller is left
        // to pass the user on.
        if (!self)
            co_return Result::succeeded;
        if (!isSameSession(session, QStringLiteral("name update's reply"))) {
            setUpdatingName(false);
            co_return Result::failed;
        }
        m_state.setCurrentUser(std::move(user));
    } catch (...) {
        Log::line(kProfileControllerTag, QStringLiteral("Failed to update name: ") + currentErrorText());
        result = Result::failed;
    }
    // Reached after success and after an exception; in the second case the controller may be gone.
    if (self)
        setUpdatingName(false);
    co_return result;
}

QCoro::Task<ProfileController::Result> ProfileController::uploadAvatar(QString path)
{
    if (m_uploadingAvatar)
        co_return Result::notSent;
    // Cleared only once this upload is sure to run, so an older reason can't be shown beside a new
    // failure.
    m_failureReason.clear();
    const QPointer<ProfileController> self(this);
    const quint64 session = m_session;
    setUploadingAvatar(true);
    // Read before any wait, since the current user may be replaced meanwhile and the old picture's
    // address would be lost.
    const std::optional<QString> oldAddress = m_state.currentUser() ? m_state.currentUser()->image : std::nullopt;

    // Decoding and encoding a large photo takes seconds: the window keeps
    // drawing meanwhile.
    QFuture<PreparedAvatar> preparing = QtConcurrent::run([path] { return prepareAvatar(path); });
    // The worker has its own copy of the path and calls a static method, so it never touches the
    // controller, which may be destroyed during this wait.
    const PreparedAvatar prepared = co_await preparing;
    if (!self)
        co_return Result::failed;
    if (!isSameSession(session, QStringLiteral("avatar upload"))) {
        setUploadingAvatar(false);
        co_return Result::failed;
    }
    if (prepared.outcome == PreparedAvatar::Outcome::unreadable) {
        Log::line(kProfileControllerTag, QStringLiteral("Failed to upload avatar: ") + prepared.error);
        setUploadingAvatar(false);
        co_return Result::failed;
    }
    // Here the file was read but is empty or no picture. The caller gets loadFailed, as distinct
    // from failed for an unreadable file or a refused upload.
    if (prepared.outcome != PreparedAvatar::Outcome::ready) {
        setUploadingAvatar(false);
        co_return Result::loadFailed;
    }

    APIClient& api = m_state.authService().api();
    try {
        User user = co_await api.uploadAvatar(prepared.jpeg, QStringLiteral("avatar.jpg"));
        if (!self)
            co_return Result::succeeded;
        if (!isSameSession(session, QStringLiteral("avatar upload's reply"))) {
            setUploadingAvatar(false);
            co_return Result::failed;
        }
        // Goes before setCurrentUser for two reasons: user.image is gone once the user is moved,
        // and views told of the new user could still load the old picture from a cache.
        invalidateAvatarCache(oldAddress, user.image);
        m_state.setCurrentUser(std::move(user));
    } catch (...) {
        const std::optional<QString> reason = serverReason(std::current_exception());
        Log::line(kProfileControllerTag,
                  QStringLiteral("Failed to upload avatar: ") + currentErrorText()
                      + (reason ? QStringLiteral(" (") + *reason + QLatin1Char(')') : QString()));
        if (!self)
            co_return Result::failed;
        // Stored before the busy flag drops, so a listener to busyChanged already reads the right
        // reason.
        m_failureReason = reason.value_or(QString());
        setUploadingAvatar(false);
        co_return Result::failed;
    }
    setUploadingAvatar(false);
    co_return Result::succeeded;
}

void ProfileController::invalidateAvatarCache(const std::optional<QString>& oldAddress,
                                              const std::optional<QString>& newAddress)
{
    // Both are needed: the address may change, or stay the same while the picture behind it
    // differs. Missing or invalid ones are skipped.
    for (const std::optional<QString>& address : { oldAddress, newAddress }) {
        const std::optional<QUrl> url = parsedAddress(address);
        if (!url)
            continue;
        if (m_imageCache)
            m_imageCache->remove(*url);
        // A network manager has no cache unless one was set.
        if (m_network && m_network->cache())
            m_network->cache()->remove(*url);
    }
}

PreparedAvatar ProfileController::prepareAvatar(const QString& path)
{
    PreparedAvatar out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.outcome = PreparedAvatar::Outcome::unreadable;
        out.error = file.errorString();
        return out;
    }
    const QByteArray data = file.readAll();
    // readAll returns what it got before an error, so without this check a partly read file would
    // pass as the whole picture.
    if (file.error() != QFileDevice::NoError) {
        out.outcome = PreparedAvatar::Outcome::unreadable;
        out.error = file.errorString();
        return out;
    }
    if (data.isEmpty()) {
        out.outcome = PreparedAvatar::Outcome::empty;
        return out;
    }
    ImageCache::applyDecodeLimit();
    // The format is found from the data itself, so a wrong file extension does no harm.
    const QImage image = QImage::fromData(data);
    if (image.isNull()) {
        out.outcome = PreparedAvatar::Outcome::notAnImage;
        return out;
    }
    return encodeAvatar(image);
}

// Tries kFirstQuality first and goes down a step while the JPEG is over kMaxBytes. With 3,000,000
// bytes at 0.9 and 2,000,000 at 0.8 it stops there, and qualities holds 0.9 and 0.8.
PreparedAvatar ProfileController::encodeAvatar(const QImage& image)
{
    PreparedAvatar out;
    double quality = kFirstQuality;
    out.qualities.append(quality);
    out.jpeg = jpegData(image, quality);
    if (out.jpeg.isEmpty()) {
        out.outcome = PreparedAvatar::Outcome::notAnImage;
        return out;
    }
    // Lowered by repeated addition, so the last step lands just above 0.
    while (out.jpeg.size() > kMaxBytes && quality > kLowestQuality) {
        // Rounding leaves the ninth quality a hair above 0.1, so the loop runs once more: a
        // picture that never fits is encoded ten times.
        quality += -kQualityStep;
        // Noted before encoding, so after a failed attempt the last entry isn't the quality of the
        // JPEG kept.
        out.qualities.append(quality);
        QByteArray smaller = jpegData(image, quality);
        // The last JPEG that worked is still ours to send.
        if (smaller.isEmpty())
            break;
        out.jpeg = std::move(smaller);
    }
    // The outcome stays ready even if the JPEG is still over kMaxBytes, and uploadAvatar sends it.
    return out;
}

void ProfileController::setUpdatingName(bool value)
{
    if (m_updatingName == value)
        return;
    m_updatingName = value;
    Q_EMIT busyChanged();
}

void ProfileController::setUploadingAvatar(bool value)
{
    if (m_uploadingAvatar == value)
        return;
    m_uploadingAvatar = value;
    // Shared with the name flag, so a listener has to read both flags to learn which changed.
    Q_EMIT busyChanged();
}
