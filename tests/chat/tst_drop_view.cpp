// The chat screen's ways in for files, in an offscreen window over the
// signed-in application state: a drag of files shows the overlay and a drop
// stages them, a drag of text shows nothing, Ctrl+V of a picture stages it,
// the attach button's panel stages its choice; and the shots of the overlay
// and of a strip of staged files under <build>/screenshots.
#include "FakeVideoFrameExtractor.h"
#include "platform/Appearance.h"
#include "support/QuickScreen.h"
#include "support/Screenshots.h"
#include "support/SignedInFixture.h"

#include "chat/ChatScreenController.h"
#include "chat/ChatSharedState.h"
#include "chat/ChatViewModel.h"
#include "session/ConversationRepository.h"
#include "ui/AppAppearance.h"
#include "ui/FilesDialog.h"
#include "ui/images/ImageCache.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "ChatScreenPlugins.h"
#include "support/TestMain.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Drives the QML chat screen with synthetic drag, key and dialog events, then checks the view
// model's list of staged attachments. Each test starts from a new signed-in state built by init()
// and calls open() first, because the drag, drop and lookup helpers all work on the shared view
// that open() creates. Staging and uploads go on after the event returns, so most results are
// polled for instead of being read once. cleanup() waits for uploads to end before it takes down
// the view and then the state.
const QString kConversation = u"chn_acme_dm_ada_kim"_s;

QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(0xFF, 0x6B, 0x00));
    gradient.setColorAt(1, QColor(0x2A, 0x4D, 0x9B));
    // A new QImage has uninitialised pixels, so the gradient has to cover the whole rectangle
    // before anything else is drawn.
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(Qt::white);
    // Both radii come from the width, which keeps the disc round: a 120x90 picture gets radius 24
    // around (60, 45).
    painter.drawEllipse(QPoint(width / 2, height / 2), width / 5, width / 5);
    return image;
}

// Keeps the staging order, so a caller can check order as well as content.
QStringList stagedFilenames(const QList<StagedAttachmentPtr>& staged)
{
    QStringList names;
    for (const StagedAttachmentPtr& a : staged)
        names.append(a->filename());
    return names;
}

// True when each attachment has ended with an uploaded id or an error. One that has neither counts
// as pending even if isUploading() is false, which covers the moment before its upload begins. An
// empty list is settled.
bool settled(const QList<StagedAttachmentPtr>& staged)
{
    return std::none_of(staged.cbegin(), staged.cend(), [](const StagedAttachmentPtr& a) {
        return a->isUploading() || (!a->uploadedId() && !a->uploadError());
    });
}

} // namespace

class TestDropView : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> f;
    // Declared after the fixture, so it is also destroyed before it, as the QML properties point
    // into the fixture's state.
    std::unique_ptr<QQuickView> view;
    // Shared with the view model, so a test can see the frame requests made there and answer them
    // itself.
    std::shared_ptr<FakeVideoFrameExtractor> frames;
    // Lives as long as the test object, not one test: files stay on disk for later tests, and a
    // repeated name such as notes.pdf is overwritten.
    QTemporaryDir folder;

    QQuickItem* root() const { return view->rootObject(); }
    QQuickItem* item(const QString& name) const { return findQuickItem(root(), name); }
    ChatScreenController* screen() const { return root()->findChild<ChatScreenController*>(u"chatScreenController"_s); }
    ChatViewModel* vm() const { return screen()->viewModel(); }
    // Counts a half-faded overlay as shown, so this turns true at the start of a fade-in and false
    // only at the end of a fade-out.
    bool overlayShown() const
    {
        QQuickItem* overlay = item(u"dropOverlay"_s);
        return overlay && overlay->isVisible() && overlay->opacity() > 0;
    }
    // Writes a real file and answers its local address, or an empty one if the file can't be
    // opened. The file is closed on return, so its bytes are on disk before anyone reads them.
    QUrl file(const QString& name, const QByteArray& bytes)
    {
        QFile out(folder.filePath(name));
        if (!out.open(QIODevice::WriteOnly))
            return {};
        out.write(bytes);
        return QUrl::fromLocalFile(out.fileName());
    }

    bool open()
    {
        const ConversationPtr c = f->state->conversationRepository().conversationById(kConversation);
        if (!c)
            return false;
        view = showQuickScreen(QUrl(u"qrc:/qt/qml/Zelk/Chat/ChatView.qml"_s),
                               { { u"appState"_s, QVariant::fromValue<QObject*>(f->state.get()) },
                                 { u"conversation"_s, QVariant::fromValue<QObject*>(c.get()) },
                                 { u"currentUserId"_s, f->state->currentUserId() } },
                               QSize(900, 640), QColor(Qt::transparent));
        if (!view || !screen() || !vm())
            return false;
        // Has to come before any file is staged, so that movies ask the fake for their frame.
        vm()->setVideoFrameExtractor(frames);
        return QTest::qWaitFor([&] { return !vm()->isLoading(); }, 5000 * kSlowdown);
    }

    QPoint middle() const { return QPoint(view->width() / 2, view->height() / 2); }
    // A drag of `data` entering at `at` (the screen's middle), as the window
    // gets it; answers whether the window took it.
    bool dragEnter(QMimeData* data, std::optional<QPoint> at = std::nullopt)
    {
        // The enter is followed by a move 4 pixels further each way, from (450, 320) to (454, 324)
        // in a 900x640 window. The answer is the one given to the move.
        const QPoint p = at.value_or(middle());
        QDragEnterEvent enter(p, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &enter);
        QDragMoveEvent move(p + QPoint(4, 4), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &move);
        return move.isAccepted();
    }
    void drop(QMimeData* data, std::optional<QPoint> at = std::nullopt)
    {
        // The same 4 pixel offset as the move in dragEnter(), so the drop lands where the drag
        // last was.
        QDropEvent event(QPointF(at.value_or(middle()) + QPoint(4, 4)), Qt::CopyAction, data, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &event);
    }
    void shoot(const QString& name)
    {
        // A fixed wait that lets fades finish before the window is grabbed. The check below
        // returns only from this helper: a failed shot marks the test as failed, but the test goes
        // on.
        QTest::qWait(350);
        QVERIFY(saveLightAndDarkByBackend([&] { return view->grabWindow(); }, QStringLiteral(ZELK_SCREENSHOT_DIR),
                                          u"drop_"_s + name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The graphics API must be chosen before the first Quick window exists. Software rendering
        // is used unless the variable is set to something.
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void init()
    {
        f = std::make_unique<SignedInFixture>();
        // This state is shared by the whole process, so it is reset to keep one test's chat data
        // out of the next.
        ChatSharedState::instance().reset();
        APIClient& shared
            = APIClient::resetShared({ f->harness.server.baseUrl(), f->harness.keychain, ApiHarness::kTimeout });
        // The session is created directly in the fake server's state, which gives the client a
        // token that server knows without a login. The client must already point at this fixture's
        // server.
        runTask(shared.setSessionToken(f->harness.server.state().createSession(u"usr_ada"_s).token));
        frames = std::make_shared<FakeVideoFrameExtractor>();
    }
    void cleanup()
    {
        // A test that failed before showing a view has nothing to wait for.
        const bool uploadsEnded
            = !(view && vm()) || QTest::qWaitFor([&] { return settled(vm()->stagedAttachments()); }, 5000 * kSlowdown);
        // The view goes first because its items hold plain pointers to the state; the short wait
        // then runs the event loop before the state is destroyed.
        view.reset();
        QTest::qWait(10);
        f.reset();
        // Checked last, since a failing check returns at once and would skip the teardown above.
        QVERIFY2(uploadsEnded, "an upload was still running 5 s after the test");
    }

    void dragOfFilesShowsTheOverlayAndDropStagesThem()
    {
        QVERIFY(open());
        QMimeData data;
        // Three local files and one web address: the drag is taken for the files' sake, and the
        // address must not be staged, hence the count of 3 below.
        data.setUrls({ file(u"photo.png"_s, pngData(picture(120, 90))), file(u"clip.mov"_s, "movie"),
                       file(u"notes.pdf"_s, "%PDF-1.4"), QUrl(u"https://example.test/remote.png"_s) });
        QVERIFY(dragEnter(&data));
        QTRY_VERIFY(overlayShown());
        // The check above passes as soon as the fade begins; full opacity is awaited for the shot.
        QTRY_COMPARE(item(u"dropOverlay"_s)->opacity(), 1.0);
        shoot(u"overlay"_s);

        drop(&data);
        // Fades out within its 0.15 s.
        QTRY_VERIFY_WITH_TIMEOUT(!overlayShown(), 400);
        QTRY_COMPARE(vm()->stagedAttachments().size(), 3);
        QStringList names = stagedFilenames(vm()->stagedAttachments());
        // Order is not under test here, so the names are sorted before comparing.
        names.sort();
        QCOMPARE(names, QStringList({ u"clip.mov"_s, u"notes.pdf"_s, u"photo.png"_s }));
        for (const StagedAttachmentPtr& a : vm()->stagedAttachments()) {
            if (a->filename() == u"clip.mov"_s) {
                QVERIFY(a->isVideo());
                QCOMPARE(a->mimeType(), u"video/quicktime"_s);
            } else if (a->filename() == u"notes.pdf"_s) {
                QVERIFY(!a->isVideo());
                QCOMPARE(a->mimeType(), u"application/octet-stream"_s);
            }
        }
        // The movie went to video staging with its own address.
        QCOMPARE(frames->requests.size(), 1);
        QCOMPARE(frames->requests[0].file.fileName(), u"clip.mov"_s);
        // Answers the open frame request, so the movie isn't left waiting for a frame when
        // cleanup() polls for settled uploads.
        frames->fail(0, u"test"_s);
    }

    // Over the composer: any file is staged as anywhere on the screen, and
    // the composer has the keyboard afterwards.
    void aDropOnTheComposerStagesAndFocusesIt()
    {
        QVERIFY(open());
        QQuickItem* area = item(u"composerTextArea"_s);
        QQuickItem* composer = item(u"chatInput"_s);
        QVERIFY(area && composer);
        view->requestActivate();
        // The newly shown composer takes the keyboard; it goes elsewhere first.
        QTRY_VERIFY(area->hasActiveFocus());
        // Without this the focus check at the end would pass even if the drop did nothing to the
        // focus.
        root()->forceActiveFocus();
        QVERIFY(!area->hasActiveFocus());
        QMimeData data;
        data.setUrls({ file(u"notes.pdf"_s, "%PDF-1.4") });
        // The helpers add (4, 4) to the point they get, so it is taken off here: a centre at (450,
        // 600) is passed as (446, 596) and the drop lands on the centre.
        const QPoint at
            = composer->mapToScene(QPointF(composer->width() / 2, composer->height() / 2)).toPoint() - QPoint(4, 4);
        QVERIFY(dragEnter(&data, at));
        drop(&data, at);
        QTRY_COMPARE(stagedFilenames(vm()->stagedAttachments()), QStringList { u"notes.pdf"_s });
        QTRY_VERIFY(area->hasActiveFocus());
    }

    void dragOfTextHighlightsNothing_data()
    {
        QTest::addColumn<bool>("remoteUrl"); // else plain text
        QTest::newRow("plain text") << false;
        QTest::newRow("web address") << true;
    }
    void dragOfTextHighlightsNothing()
    {
        QFETCH(bool, remoteUrl);
        QVERIFY(open());
        QMimeData data;
        if (remoteUrl)
            data.setUrls({ QUrl(u"https://example.test/a.png"_s) });
        else
            data.setText(u"just words"_s);
        QVERIFY(!dragEnter(&data));
        // Nothing is expected to happen, so there is no condition to poll for; the fixed wait
        // gives an unwanted overlay time to appear.
        QTest::qWait(200);
        QVERIFY(!overlayShown());
        // Sent although the drag was refused, to show that the drop handling by itself stages
        // nothing either.
        drop(&data);
        QTest::qWait(100);
        QVERIFY(vm()->stagedAttachments().isEmpty());
    }

    void pasteOfAPictureInTheComposerStagesIt()
    {
        QVERIFY(open());
        QGuiApplication::clipboard()->setImage(picture(64, 48));
        QQuickItem* text = item(u"composerTextArea"_s);
        QVERIFY(text);
        view->requestActivate();
        text->forceActiveFocus();
        QTRY_VERIFY(text->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(stagedFilenames(vm()->stagedAttachments()), QStringList({ u"pasted-image.png"_s }));
        QTRY_VERIFY(vm()->stagedAttachments().first()->uploadedId());
    }

    void attachButtonsPanelStagesItsChoiceInOrder()
    {
        QVERIFY(open());
        screen()->attachTap();
        QQuickItem* loaderItem = nullptr;
        QObject* picker = nullptr;
        // The loader's item is null until its content exists, so both pointers are fetched again
        // on each poll.
        QTRY_VERIFY((loaderItem = item(u"filePicker"_s))
                    && (picker = qvariant_cast<QObject*>(loaderItem->property("item"))));
        // Several files at once.
        auto* panel = qobject_cast<FilesDialog*>(picker);
        QVERIFY(panel);
        QTRY_VERIFY(panel->dialog());
        QCOMPARE(panel->dialog()->fileMode(), QFileDialog::ExistingFiles);
        // The middle path is never created and must be skipped. The names are out of alphabetical
        // order, so the result b.png, a.jpg shows that the order of choice is kept.
        const QList<QUrl> chosen { file(u"b.png"_s, pngData(picture(30, 20))),
                                   QUrl::fromLocalFile(folder.filePath(u"missing.jpg"_s)),
                                   file(u"a.jpg"_s, jpegData(picture(20, 30), 0.8)) };
        // The signal is emitted by hand in place of a user's choice; rejecting the dialog then
        // closes it without making another one.
        Q_EMIT panel->picked(chosen);
        panel->dialog()->reject();
        QTRY_COMPARE(stagedFilenames(vm()->stagedAttachments()), QStringList({ u"b.png"_s, u"a.jpg"_s }));
    }

    void stripOfStagedFilesShots()
    {
        QVERIFY(open());
        QFile huge(folder.filePath(u"holiday.mov"_s));
        // Resizing gives a file one byte over the limit without writing its contents.
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(ChatViewModel::kMaxAttachmentBytes + 1));
        huge.close();
        runTask(vm()->stageFiles({ file(u"sunset.jpg"_s, jpegData(picture(800, 600), 0.85)),
                                   file(u"portrait.mp4"_s, "movie"), file(u"report.pdf"_s, "%PDF-1.4"),
                                   QUrl::fromLocalFile(huge.fileName()) }));
        // Two movies were staged but only portrait.mp4 asked for a frame: the oversized one is
        // turned down before that.
        QCOMPARE(frames->requests.size(), 1);
        frames->deliver(0, picture(1080, 1920));
        QTRY_VERIFY(settled(vm()->stagedAttachments()));
        // This copy of the list shares ownership, so the last attachment stays alive while the
        // strip removes it below.
        const auto staged = vm()->stagedAttachments();
        QCOMPARE(stagedFilenames(staged),
                 QStringList({ u"sunset.jpg"_s, u"portrait.mp4"_s, u"report.pdf"_s, u"holiday.mov"_s }));
        QVERIFY(staged[0]->uploadedId());
        QVERIFY(staged[1]->uploadedId() && staged[1]->thumbnail());
        // A file whose upload fails stays in the list with its error, as does the oversized one,
        // so four tiles are in the shot.
        QVERIFY(staged[2]->uploadError());
        // The empty fallback turns a missing error into a failed comparison instead of a read of
        // an empty optional.
        QCOMPARE(staged[3]->uploadError().value_or(QString()), ChatViewModel::fileTooLargeText());
        QTRY_VERIFY(item(u"uploadFailureNotice"_s) && item(u"uploadFailureNotice"_s)->isVisible());
        shoot(u"strip"_s);

        // The strip's remove button takes a tile out.
        QMetaObject::invokeMethod(item(u"attachmentStrip"_s), "remove", Q_ARG(QObject*, staged[3].get()));
        QCOMPARE(vm()->stagedAttachments().size(), 3);
    }
};

// A QApplication: the attach panel is a widgets dialog.
ZELK_TEST_MAIN_WITH(TestDropView, QApplication)
#include "tst_drop_view.moc"
