// The profile card's models against the in-process server: the name guards
// and the one-key body, a Return while an update runs, the avatar's
// preparation and upload, the caches it clears, and requests that outlive
// the page.
#include "SettingsFixture.h"

#include "support/CameraPhoto.h"
#include "support/LogCapture.h"
#include "support/Slowdown.h"

#include "settings/ProfileController.h"
#include "settings/ProfileSettingsModel.h"
#include "settings/SettingsPageModel.h"
#include "support/TestMain.h"
#include "ui/images/ImageCache.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace devserver;

namespace {

const QString kProfile = QStringLiteral("/api/user/profile");
const QString kAvatar = QStringLiteral("/api/user/avatar");

// Works on a copy of the reply, so the caller can build it in place and wrap it in one expression.
HttpReply profileDelayed(HttpReply reply, int ms)
{
    reply.delayMs = ms;
    return reply;
}

// The fixed seed makes each call with the same side return the same pixels.
// aLargePictureIsReencodedUntilItFits relies on this when it encodes noise(3000) a second time.
// Random pixels compress badly, which keeps the files large and the encoding slow.
QImage noise(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // Format_RGB32 takes four bytes a pixel, so a row can be filled as quint32 values. The top
        // byte is set to 0xff as the format expects, and the random number fills the lower 24
        // bits.
        for (int x = 0; x < side; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

// Plain and the same on each call, so a test can encode it again and compare the bytes with what
// the server stored.
QImage smallPicture()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    return image;
}

// The buffer has no file name, so the format comes from the bytes themselves. Decoding the whole
// picture as well rejects data that merely begins like a JPEG. QImageReader opens the buffer
// itself.
bool isJpeg(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    return reader.format() == "jpeg" && !reader.read().isNull();
}

} // namespace

// The tests drive the models and wait on the controller, because the controller runs the requests
// and is still there when a test has dropped the page. init() builds the chain from state to
// controller to page afresh for each test.
class TestProfileSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFixture> f;
    // One directory for the whole run, not one per test. Files written under the same name, such
    // as a.png, replace each other.
    QTemporaryDir dir;
    std::unique_ptr<ImageCache> imageCache;
    std::unique_ptr<QNetworkAccessManager> network;
    // Owned by network, its parent, so it is gone once cleanup() resets network and must not be
    // used until init() sets it again.
    QNetworkDiskCache* networkCache = nullptr;
    // A plain pointer that this class does not delete. It belongs with the state in f and is
    // replaced in each init().
    ProfileController* controller = nullptr;
    std::unique_ptr<SettingsPageModel> page;
    std::unique_ptr<ProfileSettingsModel> profile;

    // A fresh page over a state whose controller uses the test's caches.
    void showPage()
    {
        // The profile model is given a plain pointer to the page, so the page is made first.
        // requestsOutliveThePage drops both models before it calls this a second time.
        page = std::make_unique<SettingsPageModel>();
        page->setAppState(f->state.get());
        profile = std::make_unique<ProfileSettingsModel>();
        profile->setPage(page.get());
        profile->setAppState(f->state.get());
        profile->fillDisplayName();
    }
    QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        // The QFile closes when this function returns, which flushes the bytes to disk before the
        // caller hands the path on.
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    QString writePicture(const QString& name, const QImage& image) const
    {
        // PNG loses nothing, so the upload code reads back exactly the pixels of the image.
        // aSmallPictureIsUploadedAtNinety needs that for its byte comparison.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return writeFile(name, bytes);
    }
    // Takes the same way as a Return in the field. When a guard stops the name, no update starts
    // and the wait ends at once, so this also serves tests that expect nothing to be sent.
    void submitName(const QString& field)
    {
        profile->setDisplayName(field);
        profile->updateDisplayName();
        QTRY_VERIFY(!controller->isUpdatingName());
    }
    void upload(const QString& path)
    {
        profile->uploadAvatar(QUrl::fromLocalFile(path));
        // The flag covers both the preparation and the request. Re-encoding a large picture takes
        // time, hence a limit well above the usual one, stretched by kSlowdown.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isUploadingAvatar(), 20000 * kSlowdown);
    }
    int count(const QString& path) const { return int(f->requests(path).size()); }
    QString status() const { return page->statusMessageText(); }
    // Every copy of the address the client could draw again.
    void seedCaches(const QUrl& url)
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        smallPicture().save(&buffer, "PNG");
        // These three sizes, full size, 128 and 256, are the ones cached() looks for. A size added
        // here must be added there too, or a copy left behind would go unnoticed.
        QVERIFY(imageCache->store(png, url, std::nullopt));
        QVERIFY(imageCache->store(png, url, 128));
        QVERIFY(imageCache->store(png, url, 256));
        // An entry gets into the network cache in three steps: prepare() gives a device for the
        // metadata, the bytes are written to it, and insert() completes it and takes the device
        // back.
        QNetworkCacheMetaData meta;
        meta.setUrl(url);
        meta.setSaveToDisk(true);
        meta.setRawHeaders({ { "Content-Type", "image/png" } });
        QIODevice* out = networkCache->prepare(meta);
        // A failed QVERIFY in a helper marks the test as failed but returns from the helper alone,
        // so the calling test still runs on.
        QVERIFY(out);
        out->write(png);
        networkCache->insert(out);
        // Proves the entry can be found now. Without this, a later "not cached" could simply mean
        // that it never got in.
        QVERIFY(networkCache->metaData(url).isValid());
    }
    // Whether any copy of the address is left.
    bool cached(const QUrl& url) const
    {
        for (const std::optional<qint64> pixels :
             { std::optional<qint64>(), std::optional<qint64>(128), std::optional<qint64>(256) }) {
            // A thumbnail has its own key and its own file, so each size is looked up both in
            // memory and on disk. One hit is enough to return true.
            const QString key = ImageCache::cacheKey(url, pixels);
            if (imageCache->memory().contains(key) || QFile::exists(imageCache->diskPath(url, pixels)))
                return true;
        }
        return networkCache->metaData(url).isValid();
    }

private Q_SLOTS:
    void init()
    {
        // The fixture comes first because the controller is built on its state. The caches follow,
        // since the controller is given pointers to both.
        f = std::make_unique<SettingsFixture>();
        imageCache = std::make_unique<ImageCache>(dir.filePath(QStringLiteral("images")));
        network = std::make_unique<QNetworkAccessManager>();
        networkCache = new QNetworkDiskCache(network.get());
        networkCache->setCacheDirectory(dir.filePath(QStringLiteral("network")));
        network->setCache(networkCache);
        controller = new ProfileController(*f->state, imageCache.get(), network.get());
        // Code that asks for the state's controller must get this one. With another, uploads would
        // clear other caches and the cache checks would say nothing about them.
        QCOMPARE(&ProfileController::of(*f->state), controller);
        showPage();
    }
    void cleanup()
    {
        // Reverse order of use: the profile model points to the page, both point to the state, and
        // the controller working for that state points to the network manager and the image cache.
        profile.reset();
        page.reset();
        f.reset();
        network.reset();
        imageCache.reset();
    }

    void theNameGuards_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("user"); // 0 none, 1 with a name, 2 without one
        QTest::addColumn<bool>("sent");
        QTest::newRow("empty") << QString() << 1 << false;
        QTest::newRow("only spaces") << QStringLiteral("  \t ") << 1 << false;
        // Trims to "Ada Demo", which equals the current name, so there is nothing to change. It
        // shows that the comparison is made after trimming.
        QTest::newRow("the current name, trimmed") << QStringLiteral("  Ada Demo \n") << 1 << false;
        QTest::newRow("no current name") << QStringLiteral("Ada") << 2 << true;
        // With no user there is no current name to compare with, so "Ada" counts as a change and
        // is sent.
        QTest::newRow("no user") << QStringLiteral("Ada") << 0 << true;
    }
    void theNameGuards()
    {
        QFETCH(QString, field);
        QFETCH(int, user);
        QFETCH(bool, sent);
        User current = *f->state->currentUser();
        // The row with the current name means something only if the fixture's user really has this
        // name.
        QCOMPARE(current.name, std::optional<QString>(QStringLiteral("Ada Demo")));
        if (user == 2)
            current.name.reset();
        f->state->setCurrentUser(user == 0 ? std::nullopt : std::optional<User>(current));
        // A marker line. If it is still there after submitName(), the guard returned without
        // touching the status.
        page->showStatus(QStringLiteral("earlier"), false);
        submitName(field);
        QCOMPARE(count(kProfile), sent ? 1 : 0);
        // Nothing sent, nothing shown: the earlier line stays.
        QCOMPARE(status(), sent ? QStringLiteral("Profile updated") : QStringLiteral("earlier"));
    }

    void theTrimmedNameAloneIsSentAndShown()
    {
        submitName(QStringLiteral("  Grace Hopper  "));
        const auto sent = f->requests(kProfile);
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = SignedInFixture::bodyOf(sent.first());
        // Compares the full list of keys, so any further field in the body would fail the test.
        QCOMPARE(body.keys(), QStringList { QStringLiteral("name") });
        QCOMPARE(body.value(QStringLiteral("name")).toString(), QStringLiteral("Grace Hopper"));
        QCOMPARE(profile->nameText(), QStringLiteral("Grace Hopper"));
        // The field keeps the text as typed, spaces included, while the shown name above is the
        // trimmed one.
        QCOMPARE(profile->displayName(), QStringLiteral("  Grace Hopper  "));
        QCOMPARE(status(), QStringLiteral("Profile updated"));
        QVERIFY(!page->isError());
    }

    void aRefusedNameKeepsTheUserAndTheField()
    {
        f->harness.script(kProfile, HttpReply::error(500, QStringLiteral("down")), "POST");
        LogCapture log;
        submitName(QStringLiteral("Grace"));
        QVERIFY(log.contains(QStringLiteral("[Settings] Failed to update name: HTTP error: 500")));
        QCOMPARE(status(), QStringLiteral("Failed to update profile"));
        QVERIFY(page->isError());
        QCOMPARE(f->state->currentUser()->name, std::optional<QString>(QStringLiteral("Ada Demo")));
        // The refused text stays in the field, so the user can try again without typing it anew.
        QCOMPARE(profile->displayName(), QStringLiteral("Grace"));
    }

    // A second Return while the first update runs sends nothing, and the
    // spinner stays until the one request ends.
    void returnWhileAnUpdateRunsDoesNothing()
    {
        // The 400 ms delay keeps the first update open while the second Return comes. The reply
        // names the user "First", so the name checked at the end shows which request took effect.
        f->harness.script(
            kProfile,
            profileDelayed(
                HttpReply::json(200,
                                QJsonObject { { "id", "usr_ada" }, { "email", "ada@zelk.test" }, { "name", "First" } }),
                400),
            "POST");
        profile->setDisplayName(QStringLiteral("First"));
        profile->updateDisplayName();
        // Checked without waiting: the flag has to be up as soon as updateDisplayName() returns,
        // since the second call depends on it.
        QVERIFY(profile->isUpdatingName());
        // "Second" is neither empty nor the current name, so the name guards would let it through.
        // What stops it is the update still running.
        profile->setDisplayName(QStringLiteral("Second"));
        profile->updateDisplayName();
        QTRY_VERIFY(!controller->isUpdatingName());
        QCOMPARE(count(kProfile), 1);
        QCOMPARE(f->state->currentUser()->name, std::optional<QString>(QStringLiteral("First")));
        // Editable all along: the field holds the later text.
        QCOMPARE(profile->displayName(), QStringLiteral("Second"));
    }

    void requestsOutliveThePage()
    {
        f->harness.script(
            kProfile,
            profileDelayed(
                HttpReply::json(200,
                                QJsonObject { { "id", "usr_ada" }, { "email", "ada@zelk.test" }, { "name", "Later" } }),
                300),
            "POST");
        profile->setDisplayName(QStringLiteral("Later"));
        profile->updateDisplayName();
        // Both models go while the reply is still 300 ms away. From here on the controller alone
        // can take the reply into the state, so the wait below asks the controller.
        profile.reset();
        page.reset();
        QTRY_VERIFY(!controller->isUpdatingName());
        QCOMPARE(f->state->currentUser()->name, std::optional<QString>(QStringLiteral("Later")));

        // The avatar too: the user and the caches change with no page left.
        const QUrl old(QStringLiteral("http://pictures.test/old.jpg"));
        // The user needs an old picture address before the upload, because that is the address
        // whose copies must disappear.
        User withPicture = *f->state->currentUser();
        withPicture.image = old.toString();
        f->state->setCurrentUser(withPicture);
        seedCaches(old);
        showPage();
        f->harness.script(kAvatar,
                          profileDelayed(HttpReply::json(200,
                                                         QJsonObject { { "id", "usr_ada" },
                                                                       { "email", "ada@zelk.test" },
                                                                       { "image", "http://x.test/new.jpg" } }),
                                         300),
                          "POST");
        profile->uploadAvatar(QUrl::fromLocalFile(writePicture(QStringLiteral("a.png"), smallPicture())));
        // Dropped right after the call, with the upload still under way, so neither the
        // preparation nor the reply may lean on the models.
        profile.reset();
        page.reset();
        QTRY_VERIFY(!controller->isUploadingAvatar());
        QCOMPARE(f->state->currentUser()->image, std::optional<QString>(QStringLiteral("http://x.test/new.jpg")));
        QVERIFY(!cached(old));
    }

    // Sign-out closes the page while a request is out; its reply is the old
    // account's and must not become the user again (the main window would
    // come back with no session), nor replace the next person.
    void aReplyAfterSignOutIsDropped_data()
    {
        // The last row has someone signed in again. A check merely for a missing user would miss
        // that case, as there the old reply would overwrite a real person.
        QTest::addColumn<bool>("avatar");
        QTest::addColumn<bool>("nextPerson");
        QTest::newRow("name, signed out") << false << false;
        QTest::newRow("avatar, signed out") << true << false;
        QTest::newRow("avatar, the next person signed in") << true << true;
    }
    void aReplyAfterSignOutIsDropped()
    {
        QFETCH(bool, avatar);
        QFETCH(bool, nextPerson);
        const QString path = avatar ? kAvatar : kProfile;
        HttpReply held;
        // The server keeps a held reply back until release() is called for its path, so the order
        // of sign-out and reply doesn't hang on timing.
        held.held = true;
        f->harness.script(path, held, "POST");
        if (avatar) {
            profile->uploadAvatar(QUrl::fromLocalFile(writePicture(QStringLiteral("late.png"), smallPicture())));
        } else {
            profile->setDisplayName(QStringLiteral("Late"));
            profile->updateDisplayName();
        }
        // Waits until the request has reached the server. Signing out earlier could stop it from
        // being sent, which is a different case, tested in anUploadPreparedAfterSignOutIsNotSent.
        QTRY_COMPARE_WITH_TIMEOUT(f->harness.control().heldCount(path), 1, 10000 * kSlowdown);

        runTask(f->state->signOut());
        profile.reset();
        page.reset();
        QCOMPARE(f->state->currentUser(), std::nullopt);
        // A copy taken from the server, used both as the next user and as the value the state must
        // still equal after the late reply.
        const User ben = *f->harness.server.state().user(QStringLiteral("usr_ben"));
        if (nextPerson)
            f->state->setCurrentUser(ben);

        // Started after the sign-out, so the line found below belongs to the late reply.
        LogCapture log;
        QCOMPARE(f->harness.control().release(path), 1);
        // Both flags are awaited, so one line serves the name rows and the avatar rows. It also
        // shows that a dropped reply still ends the running state.
        QTRY_VERIFY(!controller->isUploadingAvatar() && !controller->isUpdatingName());
        QCOMPARE(f->state->currentUser(), nextPerson ? std::optional(ben) : std::nullopt);
        QVERIFY(log.contains(QStringLiteral("after sign-out")));
    }

    // Still being prepared when the account signs out and the next one
    // signs in: never sent, so it cannot land on the next person's profile.
    void anUploadPreparedAfterSignOutIsNotSent()
    {
        // 2500 by 2500 noise is chosen to be slow to prepare: sign-out and the next sign-in must
        // both finish before the preparation does.
        const QString large = writePicture(QStringLiteral("large.png"), noise(2500));
        profile->uploadAvatar(QUrl::fromLocalFile(large));
        QVERIFY(controller->isUploadingAvatar());
        runTask(f->state->signOut());
        // A real session for the next person. If the upload were sent after all, the server would
        // take it as that person's, and the count below would show it.
        runTask(f->harness.client->setSessionToken(
            f->harness.server.state().createSession(QStringLiteral("usr_ben")).token));
        f->state->setCurrentUser(*f->harness.server.state().user(QStringLiteral("usr_ben")));
        // Guards the test itself. Had the preparation already ended here, the case would not have
        // been exercised.
        QVERIFY2(controller->isUploadingAvatar(), "prepared before the sign-out ended: make the picture larger");
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isUploadingAvatar(), 20000 * kSlowdown);
        QCOMPARE(count(kAvatar), 0);
        QCOMPARE(f->state->currentUser()->id, QStringLiteral("usr_ben"));
    }

    // A small picture goes at 0.9, as one part the server reads as a JPEG.
    void aSmallPictureIsUploadedAtNinety()
    {
        const QString tokenBefore = profile->avatarCacheToken();
        // Attached after the page is shown, so the count of 1 covers the upload alone.
        QSignalSpy rebuilt(profile.get(), &ProfileSettingsModel::avatarCacheTokenChanged);
        upload(writePicture(QStringLiteral("small.png"), smallPicture()));
        QCOMPARE(status(), QStringLiteral("Avatar updated"));
        QCOMPARE(rebuilt.count(), 1);
        QVERIFY(profile->avatarCacheToken() != tokenBefore);

        const auto sent = f->requests(kAvatar);
        QCOMPARE(sent.size(), 1);
        const QByteArray body = sent.first().body;
        QVERIFY(body.contains(R"(name="avatar"; filename="avatar.jpg")"));
        QVERIFY(body.contains("Content-Type: image/jpeg"));
        // The user's picture address is turned back into a file id, which gives access to the
        // bytes the server really stored.
        const std::optional<QString> id = f->harness.server.state().fileIdOf(*f->state->currentUser()->image);
        QVERIFY(id);
        const QByteArray stored = f->harness.server.state().file(*id)->data;
        QVERIFY(isJpeg(stored));
        // Equal byte for byte: the first quality tried is 0.9, and the server keeps a picture of
        // 64 by 48 as it came.
        QCOMPARE(stored, jpegData(smallPicture(), 0.9));
    }

    // A 3000 by 3000 noise picture: re-encoded at falling quality until it
    // fits or the last step, just above 0, is reached.
    void aLargePictureIsReencodedUntilItFits()
    {
        // Calls the encoder directly, with no server or page, and uses the list of qualities it
        // returns to check each step.
        const PreparedAvatar prepared = ProfileController::encodeAvatar(noise(3000));
        QCOMPARE(prepared.outcome, PreparedAvatar::Outcome::ready);
        QVERIFY(isJpeg(prepared.jpeg));
        QVERIFY(prepared.qualities.size() > 1);
        // Starting at 0.9 and going down by 0.1, the tenth step is 0.9 - 9 x 0.1, which comes out
        // just above 0 in floating point. Hence ten at most.
        QVERIFY(prepared.qualities.size() <= 10);
        QCOMPARE(prepared.qualities.first(), 0.9);
        // The steps come from floating point arithmetic, so each difference is compared with 0.1
        // within a small tolerance and not exactly.
        for (qsizetype i = 1; i < prepared.qualities.size(); ++i)
            QVERIFY(qAbs(prepared.qualities[i - 1] - prepared.qualities[i] - 0.1) < 1e-9);
        // Fewer than ten steps means the encoder stopped because the picture fitted. With all ten
        // used, the size is left open and only the last quality is checked.
        if (prepared.qualities.size() < 10)
            QVERIFY(prepared.jpeg.size() <= ProfileController::kMaxBytes);
        else
            QVERIFY(prepared.qualities.last() > 0 && prepared.qualities.last() < 0.01);
        // Each step but the last was too large.
        const double beforeLast = prepared.qualities.size() > 1 ? prepared.qualities[prepared.qualities.size() - 2] : 0;
        // With qualities 0.9, 0.8 and 0.7, for example, this encodes at 0.8 and expects too many
        // bytes. If it fitted, the encoder would have gone one step further than needed.
        QVERIFY(jpegData(noise(3000), beforeLast).size() > ProfileController::kMaxBytes);
        qInfo() << "qualities tried" << prepared.qualities << "bytes" << prepared.jpeg.size();
    }

    void whatIsNotAPictureIsNeverSent_data()
    {
        // An empty "logged" column means that no [Settings] line may appear at all, not that the
        // log goes unchecked.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("logged");
        QTest::newRow("not a picture") << QByteArray("%PDF-1.4 not a picture") << true
                                       << QStringLiteral("Failed to load image") << QString();
        QTest::newRow("empty") << QByteArray() << true << QStringLiteral("Failed to load image") << QString();
        QTest::newRow("unreadable") << QByteArray() << false << QStringLiteral("Failed to upload avatar")
                                    << QStringLiteral("[Settings] Failed to upload avatar: ");
    }
    void whatIsNotAPictureIsNeverSent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exists);
        QFETCH(QString, shown);
        QFETCH(QString, logged);
        // The written file is called file.jpg whatever its bytes, so the name can't decide the
        // outcome. The missing one is never created, which makes the reading fail rather than the
        // decoding.
        const QString path = exists ? writeFile(QStringLiteral("file.jpg"), bytes) : dir.filePath("missing.jpg");
        LogCapture log;
        upload(path);
        QCOMPARE(status(), shown);
        QVERIFY(page->isError());
        QCOMPARE(count(kAvatar), 0);
        if (!logged.isEmpty())
            QVERIFY(log.contains(logged));
        else
            QVERIFY(!log.contains(QStringLiteral("[Settings]")));
    }

    void aRefusedUploadKeepsTheUser()
    {
        // The whole user is kept for comparison, so a change to any compared field after the
        // refusal would show.
        const std::optional<User> before = f->state->currentUser();
        f->harness.script(kAvatar, HttpReply::error(413, QStringLiteral("too large")), "POST");
        LogCapture log;
        upload(writePicture(QStringLiteral("a.png"), smallPicture()));
        // The server's reason, where it gave one.
        QCOMPARE(status(), QStringLiteral("Failed to upload avatar: too large"));
        QVERIFY(log.contains(QStringLiteral("[Settings] Failed to upload avatar: HTTP error: 413 (too large)")));
        QCOMPARE(f->state->currentUser(), before);
    }

    // A photo at a camera's size is taken; the server keeps a copy at
    // display size.
    void aCameraPhotoIsTaken()
    {
        upload(writeFile(QStringLiteral("camera.jpg"), cameraPhoto()));
        QCOMPARE(status(), QStringLiteral("Avatar updated"));
        const std::optional<QString> id = f->harness.server.state().fileIdOf(*f->state->currentUser()->image);
        QVERIFY(id);
        // The long side comes out at 2048 and the other at 1365, which is 2048 x 2 / 3 rounded
        // down: a 3:2 photo keeps its shape.
        QCOMPARE(QImage::fromData(f->harness.server.state().file(*id)->data).size(), QSize(2048, 1365));
    }

    void theSameFileTwiceUploadsTwice()
    {
        // The path is the same both times, so an upload must not be skipped because the file was
        // the last one chosen.
        const QString path = writePicture(QStringLiteral("a.png"), smallPicture());
        upload(path);
        upload(path);
        QCOMPARE(count(kAvatar), 2);
    }

    // Every copy of the old and the new address goes, thumbnails included;
    // another address keeps its copies.
    void theInvalidationClearsBothAddresses()
    {
        const QUrl a(QStringLiteral("http://pictures.test/a.jpg?v=1"));
        const QUrl b(QStringLiteral("http://pictures.test/b.jpg"));
        // Never passed to the invalidation. It shows that the two addresses are removed one by one
        // and the caches are not simply emptied.
        const QUrl other(QStringLiteral("http://pictures.test/other.jpg"));
        for (const QUrl& url : { a, b, other })
            seedCaches(url);
        controller->invalidateAvatarCache(a.toString(), b.toString());
        QVERIFY(!cached(a));
        QVERIFY(!cached(b));
        QVERIFY(cached(other));
        // Absent and unparsable addresses are skipped.
        controller->invalidateAvatarCache(std::nullopt, QStringLiteral("http://[bad"));
        QVERIFY(cached(other));
    }

    void anUploadClearsTheOldPicture_data()
    {
        QTest::addColumn<bool>("keepsAddress");
        QTest::newRow("the server keeps the address") << true;
        QTest::newRow("the server changes the address") << false;
    }
    void anUploadClearsTheOldPicture()
    {
        QFETCH(bool, keepsAddress);
        // The first upload gives the user an address from the server itself, and that is the one
        // seeded as the old picture.
        upload(writePicture(QStringLiteral("first.png"), smallPicture()));
        const QUrl old(*f->state->currentUser()->image);
        seedCaches(old);
        // When the server keeps the address, the new picture has the same URL as the old one.
        // Copies left in a cache would then go on showing the old picture, so clearing can't
        // depend on the address having changed.
        f->harness.server.state().accounts.avatarKeepsAddress = keepsAddress;
        QImage second = smallPicture();
        second.fill(Qt::red);
        upload(writePicture(QStringLiteral("second.png"), second));
        QCOMPARE(status(), QStringLiteral("Avatar updated"));
        const QUrl now(*f->state->currentUser()->image);
        QCOMPARE(now == old, keepsAddress);
        QVERIFY(!cached(old));
        // In the row that keeps the address this is the same URL as the old one. In the other row
        // it checks that the new address has no copies either.
        QVERIFY(!cached(now));
    }

    // The server's side of the profile: a gradient replaces the picture and a
    // picture the gradient; a long name and a non-picture are refused.
    void theServerKeepsOneLook()
    {
        upload(writePicture(QStringLiteral("a.png"), smallPicture()));
        QVERIFY(f->state->currentUser()->image);
        // Goes through the client directly, so this tests the server's answer and its stored user
        // without the controller.
        User saved
            = runTask(f->harness.client->updateProfile(QStringLiteral("Ada"), QStringLiteral("ocean"))).value.value();
        QVERIFY(!saved.image);
        QVERIFY(!f->harness.server.state().user(QStringLiteral("usr_ada"))->image);

        upload(writePicture(QStringLiteral("b.png"), smallPicture()));
        QVERIFY(!f->state->currentUser()->avatarGradient);
        QVERIFY(!f->harness.server.state().user(QStringLiteral("usr_ada"))->avatarGradient);

        const User before = *f->harness.server.state().user(QStringLiteral("usr_ada"));
        // 101 characters must be refused with 400, so the longest name the server takes is below
        // that.
        const auto longName = runTask(f->harness.client->updateProfile(QString(101, QLatin1Char('x')), std::nullopt));
        QCOMPARE(longName.errorAs<APIError>()->statusCode(), 400);
        // The controller would stop these bytes before sending them, as
        // whatIsNotAPictureIsNeverSent shows. Calling the client directly is how they reach the
        // server's own check.
        const auto notAPicture
            = runTask(f->harness.client->uploadAvatar("not a picture", QStringLiteral("avatar.jpg")));
        QCOMPARE(notAPicture.errorAs<APIError>()->statusCode(), 400);
        // Neither refused request may have changed a thing, so the stored user is compared with
        // the copy taken before both.
        QCOMPARE(*f->harness.server.state().user(QStringLiteral("usr_ada")), before);
    }
};

ZELK_TEST_MAIN(TestProfileSettings)
#include "tst_profile_settings.moc"
