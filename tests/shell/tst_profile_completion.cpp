// Profile completion's model: initials, when the form may be sent, the photo
// picked from a file, and both save paths against the in-process server.
#include "ApiHarness.h"
#include "LogCapture.h"

#include "MultipartParser.h"
#include "shell/screens/ProfileCompletionViewModel.h"
#include "support/CameraPhoto.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <sys/stat.h>

using devserver::HttpReply;

namespace {

QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QJsonObject jsonOf(const QByteArray& body) { return QJsonDocument::fromJson(body).object(); }

} // namespace

class TestProfileCompletion : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> h;
    std::unique_ptr<ProfileCompletionViewModel> vm;
    std::optional<User> user;
    int userWrites = 0;

    // Dee has no name yet; here she has an old picture too.
    User dee() const
    {
        User u;
        u.id = QStringLiteral("usr_dee");
        u.email = QStringLiteral("dee@zelk.test");
        u.image = QStringLiteral("http://old/picture.jpg");
        u.avatarGradient = QStringLiteral("ocean");
        return u;
    }
    void save() { QVERIFY(runTask(vm->runSave()).ok()); }

private Q_SLOTS:
    void init()
    {
        h = std::make_unique<ApiHarness>();
        h->signIn(QStringLiteral("usr_dee"));
        vm = std::make_unique<ProfileCompletionViewModel>();
        vm->setApi(h->client.get());
        user = dee();
        userWrites = 0;
        vm->currentUser = [this] { return user; };
        vm->setCurrentUser = [this](User u) {
            user = std::move(u);
            ++userWrites;
        };
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two lower-case words") << "ada lovelace"
                                              << "AL";
        QTest::newRow("three words, double space") << "ada  byron lovelace"
                                                   << "AB";
        QTest::newRow("one word") << "ada"
                                  << "A";
        QTest::newRow("empty") << ""
                               << "?";
        QTest::newRow("blank") << " \t "
                               << "?";
        QTest::newRow("tab does not split") << "ada\tlovelace"
                                            << "A";
        QTest::newRow("surrounding blanks") << "  \tben demo "
                                            << "BD";
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        vm->setDisplayName(name);
        QCOMPARE(vm->initials(), initials);
    }

    // The form asks for a name and, in photo mode, picked bytes; a user with
    // a picture starts in photo mode without one, so a photo must be picked
    // or the initials chosen.
    void validity()
    {
        vm->appear();
        QCOMPARE(vm->displayName(), QString());
        QCOMPARE(vm->selectedGradient(), QStringLiteral("ocean"));
        QVERIFY(vm->usePhoto());
        vm->setDisplayName(QStringLiteral("   "));
        QVERIFY(!vm->isFormValid());
        vm->setDisplayName(QStringLiteral("Dee Doe"));
        QVERIFY(!vm->isFormValid());
        vm->submit();
        QCOMPARE(h->control().requests().size(), 0);
        vm->useInitials();
        QVERIFY(vm->isFormValid());
        vm->setPhotoData(pngBytes());
        QVERIFY(vm->usePhoto() && vm->isFormValid());
        QVERIFY(vm->photoPreview().toString().startsWith(QStringLiteral("data:image/png;base64,")));
        vm->selectGradient(QStringLiteral("Sunset"));
        QCOMPARE(vm->selectedGradient(), QStringLiteral("ocean"));
    }

    // Files from the dialog: read as they are; missing or empty ones change nothing.
    void pickPhoto()
    {
        QTemporaryDir dir;
        QFile empty(dir.filePath("empty.png"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        vm->pickPhoto(QUrl::fromLocalFile(dir.filePath("missing.png")));
        vm->pickPhoto(QUrl::fromLocalFile(empty.fileName()));
        QTest::qWait(100);
        QVERIFY(!vm->usePhoto() && !vm->hasPhotoData());

        QFile notImage(dir.filePath("notes.jpg"));
        QVERIFY(notImage.open(QIODevice::WriteOnly));
        notImage.write("not a picture");
        notImage.close();
        vm->pickPhoto(QUrl::fromLocalFile(notImage.fileName()));
        QTRY_VERIFY(vm->usePhoto());
        QCOMPARE(vm->photoData().value_or(QByteArray()), QByteArray("not a picture"));
        QVERIFY(vm->photoPreview().isEmpty());
    }

    // A camera's photo is read and decoded off the window's thread: a file
    // that is slow to come (a pipe whose writer waits) does not hold the
    // window, and the preview comes when it is read. The initials chosen
    // meanwhile win over it.
    void aCameraPhotoIsReadOffTheWindowThread()
    {
        QTemporaryDir dir;
        const QString pipe = dir.filePath(QStringLiteral("photo.jpg"));
        const QByteArray photo = cameraPhoto();
        for (const bool initialsMeanwhile : { false, true }) {
            QFile::remove(pipe);
            QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
            std::atomic<bool> written { false };
            std::thread writer([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                written = true;
                QFile out(pipe);
                if (out.open(QIODevice::WriteOnly))
                    out.write(photo);
            });
            vm->useInitials();
            vm->pickPhoto(QUrl::fromLocalFile(pipe));
            const bool heldTheWindow = written;
            if (initialsMeanwhile)
                vm->useInitials();
            if (!initialsMeanwhile)
                QTRY_VERIFY_WITH_TIMEOUT(vm->hasPhotoData(), 30000 * kSlowdown);
            writer.join();
            QVERIFY2(!heldTheWindow, "the window's thread waited for the file");
            if (initialsMeanwhile) {
                QTest::qWait(1500);
                QVERIFY(!vm->usePhoto() && !vm->hasPhotoData());
                continue;
            }
            // The bytes go up as they are; the preview is the circle's.
            QCOMPARE(*vm->photoData(), photo);
            QVERIFY(vm->photoPreview().toString().startsWith(QStringLiteral("data:image/png;base64,")));
            QVERIFY(vm->usePhoto());
        }
    }

    // Without a photo: the name and the gradient go out; the user is patched
    // with the reply and loses an old picture.
    void savesWithGradient()
    {
        QSignalSpy completed(vm.get(), &ProfileCompletionViewModel::completed);
        vm->setDisplayName(QStringLiteral("  Dee  Doe\t"));
        vm->selectGradient(QStringLiteral("mint"));
        save();
        QCOMPARE(completed.size(), 1);
        QVERIFY(!vm->isSaving());
        const QJsonObject body = jsonOf(h->control().lastRequest("/api/user/profile")->body);
        QCOMPARE(body, QJsonObject({ { "name", "Dee  Doe" }, { "avatarGradient", "mint" } }));
        QCOMPARE(user->name.value_or(QString()), QStringLiteral("Dee  Doe"));
        QCOMPARE(user->avatarGradient.value_or(QString()), QStringLiteral("mint"));
        QVERIFY(!user->image);
        QVERIFY(!h->control().lastRequest("/api/user/avatar"));
    }

    // With a photo: the bytes go up unchanged as avatar.jpg, then the name
    // alone; the user gets the new picture and no gradient.
    void savesWithPhoto()
    {
        QSignalSpy completed(vm.get(), &ProfileCompletionViewModel::completed);
        vm->setDisplayName(QStringLiteral("Dee Doe"));
        const QByteArray png = pngBytes();
        vm->setPhotoData(png);
        save();
        QCOMPARE(completed.size(), 1);

        const auto upload = h->control().lastRequest("/api/user/avatar");
        QVERIFY(upload);
        const auto parts = devserver::parseMultipart(upload->header("Content-Type"), upload->body);
        QVERIFY(parts && parts->size() == 1);
        QCOMPARE(parts->first().name, QByteArray("avatar"));
        QCOMPARE(parts->first().fileName.value_or(QByteArray()), QByteArray("avatar.jpg"));
        QCOMPARE(parts->first().data, png);
        QCOMPARE(jsonOf(h->control().lastRequest("/api/user/profile")->body), QJsonObject({ { "name", "Dee Doe" } }));

        QVERIFY(user->image && user->image->startsWith(h->server.baseUrl().toString()));
        QVERIFY(!user->avatarGradient);
        QCOMPARE(user->name.value_or(QString()), QStringLiteral("Dee Doe"));
    }

    // Failures: the error line, the log line, the form as it was; what the
    // server already took stays on the user.
    void saveFailures_data()
    {
        QTest::addColumn<bool>("withPhoto");
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<bool>("imageChanged");
        QTest::newRow("upload fails") << true << "/api/user/avatar" << false;
        QTest::newRow("profile fails after the upload") << true << "/api/user/profile" << true;
        QTest::newRow("profile fails, gradient path") << false << "/api/user/profile" << false;
    }
    void saveFailures()
    {
        QFETCH(bool, withPhoto);
        QFETCH(QString, failingPath);
        QFETCH(bool, imageChanged);
        h->script(failingPath, HttpReply::error(500, "boom"));
        QSignalSpy completed(vm.get(), &ProfileCompletionViewModel::completed);
        vm->setDisplayName(QStringLiteral("Dee Doe"));
        if (withPhoto)
            vm->setPhotoData(pngBytes());
        LogCapture log;
        save();
        QCOMPARE(completed.size(), 0);
        QVERIFY(!vm->isSaving());
        QCOMPARE(vm->errorMessage(), QStringLiteral("Failed to save profile. Please try again."));
        QVERIFY(log.contains(QStringLiteral("[ProfileCompletion] Save error: HTTP error: 500")));
        QCOMPARE(vm->displayName(), QStringLiteral("Dee Doe"));
        QCOMPARE(vm->usePhoto(), withPhoto);
        QVERIFY(!user->name);
        QCOMPARE(user->image != dee().image, imageChanged);
        QCOMPARE(!user->avatarGradient, imageChanged);
        if (failingPath == "/api/user/avatar")
            QVERIFY(!h->control().lastRequest("/api/user/profile"));
        QVERIFY(vm->isFormValid());
    }

    // Without an application state the model keeps its own copy.
    void ownCopyWithoutState()
    {
        ProfileCompletionViewModel alone;
        alone.setApi(h->client.get());
        alone.setUser(dee());
        alone.setDisplayName(QStringLiteral("Dee"));
        QVERIFY(runTask(alone.runSave()).ok());
        QCOMPARE(alone.user()->name.value_or(QString()), QStringLiteral("Dee"));
        QCOMPARE(alone.user()->avatarGradient.value_or(QString()), QStringLiteral("sunset"));
    }
};

ZELK_TEST_GUILESS_MAIN(TestProfileCompletion)
#include "tst_profile_completion.moc"
