/*
 * Holds the profile form's state and carries it to the server. Setters drop unchanged values, emit
 * their signal, and call updateValidity() where the form's validity depends on them. Photos come
 * through a coroutine that reads and decodes off the caller's thread, or as bytes decoded in
 * place; both end in applyPhoto(), and a shared pick counter discards outdated reads. runSave()
 * claims the form with the saving flag, awaits the API client, and patches the signed-in user
 * after each reply.
 */
#include "ProfileCompletionViewModel.h"

#include "ui/Theme.h"

#include "api/APIClient.h"
#include "model/AvatarGradient.h"
#include "model/ClientError.h"
#include "model/Log.h"
#include "platform/ThreadHandover.h"
#include "ui/images/ImageCache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <QCoro/QCoroFuture>

namespace {

// Twice the preview circle, for sharp edges on a 2x screen.
constexpr int kPreviewPixels = 200;

// Cut to the preview's circle here, since the views have no masks.
QUrl previewOf(const QByteArray& bytes)
{
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return {};
    const QImage filled
        = image.scaled(kPreviewPixels, kPreviewPixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage round(kPreviewPixels, kPreviewPixels, QImage::Format_ARGB32_Premultiplied);
    round.fill(Qt::transparent);
    {
        // The painter lives in its own scope so that it has finished with the image before the
        // image is saved below.
        QPainter p(&round);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, kPreviewPixels, kPreviewPixels));
        p.setClipPath(circle);
        // Centres the picture so the overflow is cut evenly: an 800x400 photo scales to 400x200
        // and is drawn at x = (200 - 400) / 2 = -100, y = 0, which keeps the middle 200 columns.
        p.drawImage(QPointF((kPreviewPixels - filled.width()) / 2.0, (kPreviewPixels - filled.height()) / 2.0), filled);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    round.save(&buffer, "PNG");
    return QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
}

struct PickedPhoto {
    QByteArray bytes;
    QUrl preview;
};

// Any thread: the file may be slow to come, and the picture is decoded
// under the image cache's bound.
PickedPhoto readPhoto(const QString& path)
{
    // Empty bytes tell loadPhoto() to ignore the pick, whether the file could not be opened or
    // held nothing. Bytes that do not decode are still returned, with an empty preview.
    PickedPhoto out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    out.bytes = f.readAll();
    if (out.bytes.isEmpty())
        return out;
    ImageCache::applyDecodeLimit();
    out.preview = previewOf(out.bytes);
    return out;
}

// The first character as a reader sees it (a surrogate pair stays whole).
QString firstCharacter(const QString& text)
{
    if (text.size() >= 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate())
        return text.left(2);
    return text.left(1);
}

} // namespace

ProfileCompletionViewModel::ProfileCompletionViewModel(QObject* parent)
    : QObject(parent)
{
}

// A given currentUser wins outright: when it answers that nobody is signed in, m_user is not
// consulted.
std::optional<User> ProfileCompletionViewModel::user() const { return currentUser ? currentUser() : m_user; }

// Changes a copy and writes the whole user back, so fields the callback leaves alone keep the
// values they had just before the patch. With nobody signed in the callback does not run.
void ProfileCompletionViewModel::patchUser(const std::function<void(User&)>& change)
{
    std::optional<User> u = user();
    if (!u)
        return;
    change(*u);
    if (setCurrentUser)
        setCurrentUser(*u);
    else
        m_user = *u;
}

QString ProfileCompletionViewModel::trimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    // For text that is all blanks the first loop has brought begin up to end, so this yields an
    // empty string.
    return text.mid(begin, end - begin);
}

QString ProfileCompletionViewModel::initials(const QString& displayName)
{
    const QString name = trimmed(displayName);
    if (name.isEmpty())
        return QStringLiteral("?");
    // Skipping empty parts keeps doubled spaces from producing empty words: "ada  king lee" gives
    // "AK". Only spaces separate words, so a tab inside the name does not. The trimmed name is not
    // empty here, so there is at least one word.
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString out = firstCharacter(words.at(0));
    if (words.size() >= 2)
        out += firstCharacter(words.at(1));
    return out.toUpper();
}

QString ProfileCompletionViewModel::initials() const { return initials(m_displayName); }

QStringList ProfileCompletionViewModel::gradientNames() const { return Theme::avatarGradientNames(); }

QStringList ProfileCompletionViewModel::photoNameFilters() const
{
    return { QCoreApplication::translate("ProfileCompletionView",
                                         "Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic)") };
}

bool ProfileCompletionViewModel::isFormValid() const
{
    // In photo mode only the presence of bytes counts, so a photo without a preview still passes.
    return !trimmed(m_displayName).isEmpty() && (!m_usePhoto || m_photoData) && !m_saving;
}

// m_valid is the last announced answer, kept only to signal real changes. Any code that changes
// the name, the photo or the saving flag must call this afterwards, or QML keeps showing the old
// answer.
void ProfileCompletionViewModel::updateValidity()
{
    const bool valid = isFormValid();
    if (valid == m_valid)
        return;
    m_valid = valid;
    Q_EMIT isFormValidChanged();
}

void ProfileCompletionViewModel::setDisplayName(const QString& name)
{
    if (m_displayName == name)
        return;
    m_displayName = name;
    Q_EMIT displayNameChanged();
    updateValidity();
}

void ProfileCompletionViewModel::selectGradient(const QString& name)
{
    if (name == m_gradient || !rec::parseRaw<AvatarGradient>(name))
        return;
    m_gradient = name;
    Q_EMIT selectedGradientChanged();
}

void ProfileCompletionViewModel::setSaving(bool saving)
{
    if (m_saving == saving)
        return;
    m_saving = saving;
    Q_EMIT isSavingChanged();
    updateValidity();
}

void ProfileCompletionViewModel::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorMessageChanged();
}

void ProfileCompletionViewModel::appear()
{
    const std::optional<User> u = user();
    setDisplayName(u && u->name ? *u->name : QString());
    if (u && u->avatarGradient)
        selectGradient(*u->avatarGradient);
    // Skipped when photo mode is already on, so a second appearance leaves a picked photo alone.
    if (u && u->image && !m_usePhoto) {
        // The existing picture is not loaded: a new one must be picked.
        m_usePhoto = true;
        Q_EMIT photoChanged();
        updateValidity();
    }
}

void ProfileCompletionViewModel::pickPhoto(const QUrl& file)
{
    // The counter rises before the read starts, giving each read its own number. If picks 1 and 2
    // overlap and 1 finishes last, 1 no longer equals m_photoPicks and its result is dropped.
    loadPhoto(file.isLocalFile() ? file.toLocalFile() : file.toString(), ++m_photoPicks);
}

QCoro::Task<void> ProfileCompletionViewModel::loadPhoto(QString path, quint64 pick)
{
    // The model may be destroyed while the file is read, so the worker captures only the path, and
    // self is tested before any member is touched again.
    const QPointer<ProfileCompletionViewModel> self(this);
    QFuture<PickedPhoto> reading = ThreadHandover::runConcurrent([path] { return readPhoto(path); });
    PickedPhoto photo = co_await reading;
    if (!self || pick != m_photoPicks || photo.bytes.isEmpty())
        co_return;
    applyPhoto(std::move(photo.bytes), std::move(photo.preview));
}

void ProfileCompletionViewModel::setPhotoData(QByteArray bytes)
{
    // Outdates any file read still running, which would otherwise replace these bytes when it
    // ends.
    ++m_photoPicks;
    // Must come before the move below, which empties bytes.
    QUrl preview = previewOf(bytes);
    applyPhoto(std::move(bytes), std::move(preview));
}

void ProfileCompletionViewModel::applyPhoto(QByteArray bytes, QUrl preview)
{
    m_photoPreview = std::move(preview);
    m_photoData = std::move(bytes);
    m_usePhoto = true;
    Q_EMIT photoChanged();
    updateValidity();
}

void ProfileCompletionViewModel::useInitials()
{
    ++m_photoPicks;
    m_usePhoto = false;
    m_photoData.reset();
    m_photoPreview.clear();
    Q_EMIT photoChanged();
    updateValidity();
}

void ProfileCompletionViewModel::save() { runSave(); }

void ProfileCompletionViewModel::submit()
{
    if (isFormValid())
        save();
}

QCoro::Task<void> ProfileCompletionViewModel::runSave()
{
    // Nothing suspends between this check and setSaving(true), so a second save started meanwhile
    // finds the form invalid and ends here.
    if (!isFormValid())
        co_return;
    if (!m_api) {
        // Whoever made the screen forgot its client; nothing can be saved.
        Log::line(QStringLiteral("[ProfileCompletion] The profile screen has no HTTP client"));
        co_return;
    }
    setSaving(true);
    setError(std::nullopt);
    QPointer<ProfileCompletionViewModel> self(this);
    APIClient& client = *m_api;
    // Taken before the first suspension: text typed during the upload does not alter the name
    // being sent.
    const QString name = trimmed(m_displayName);

    std::optional<QString> failure;
    try {
        if (m_usePhoto && m_photoData) {
            // These locals live in the coroutine's frame through the upload, even if useInitials()
            // clears m_photoData meanwhile.
            const QByteArray bytes = *m_photoData;
            const QString fileName(kAvatarFileName);
            const User uploaded = co_await client.uploadAvatar(bytes, fileName);
            if (!self)
                co_return;
            // Applied as soon as the upload succeeds, so the new picture stays on the user even
            // when the profile update after it fails.
            patchUser([&uploaded](User& u) {
                u.image = uploaded.image;
                u.avatarGradient.reset();
            });
            const std::optional<QString> noGradient;
            const User updated = co_await client.updateProfile(name, noGradient);
            if (!self)
                co_return;
            patchUser([&updated](User& u) { u.name = updated.name; });
        } else {
            const std::optional<QString> gradient = m_gradient;
            const User updated = co_await client.updateProfile(name, gradient);
            if (!self)
                co_return;
            // Choosing initials drops the picture from the local user, the mirror of the photo
            // branch, which drops the gradient.
            patchUser([&updated](User& u) {
                u.name = updated.name;
                u.avatarGradient = updated.avatarGradient;
                u.image.reset();
            });
        }
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    // Uses only locals, so a failure is logged even when the model has gone.
    if (failure)
        Log::line(QStringLiteral("[ProfileCompletion] Save error: ") + *failure);
    if (!self)
        co_return;
    if (failure) {
        setError(QStringLiteral("Failed to save profile. Please try again."));
        setSaving(false);
        co_return;
    }
    Q_EMIT completed();
    setSaving(false);
}
