/*
 * Tests how the chat's view model stages files, pasted pictures and videos, and uploads them to
 * the in-process server. A picture starts uploading as it is staged, while a video first waits for
 * a frame, an extraction error or a time-out on the virtual clock. Each test that needs a view
 * model builds a Staging, which joins the server fixture, a scratch folder and a fake frame
 * source, then checks the staged objects and the upload requests the server recorded. Uploads
 * finish asynchronously, so tests poll with finished() before they read an id or an error.
 */
#include "ChatFixture.h"
#include "FakeVideoFrameExtractor.h"
#include "support/LogCapture.h"

#include "support/TestMain.h"
#include "ui/images/ImageCache.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kAttachmentsGeneral = u"chn_acme_general"_s;
const QString kUploadPath = u"/api/upload/attachment"_s;

QImage filled(int width, int height, QColor colour = Qt::darkCyan)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A failed QVERIFY in here returns only from this helper: the test is marked as failed but goes on
// without the file.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList filenames(const QList<StagedAttachmentPtr>& staged)
{
    QStringList names;
    for (const StagedAttachmentPtr& a : staged)
        names.append(a->filename());
    return names;
}

// A conversation's view model over the server, with the fake frame source.
struct Staging {
    Staging()
    {
        vm = f.viewModel(chatConversation(kAttachmentsGeneral, ChannelType::publicChannel));
        vm->setVideoFrameExtractor(frames);
    }
    // No upload may outlive the server and the shared client it runs on.
    ~Staging()
    {
        const bool settled = QTest::qWaitFor(
            [&] {
                const auto& staged = vm->stagedAttachments();
                return std::none_of(staged.cbegin(), staged.cend(),
                                    [](const StagedAttachmentPtr& a) { return a->isUploading(); });
            },
            10000 * kSlowdown);
        // A destructor cannot return early: the test fails here all the same.
        if (!settled)
            QTest::qFail("an upload was still running 10 s after the test", __FILE__, __LINE__);
    }

    QString path(const QString& name) const { return folder.filePath(name); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }

    // The server records its other requests too, so they are filtered by path; the result is a
    // snapshot, to be taken again after more uploads.
    QList<devserver::HttpRequest> uploads()
    {
        QList<devserver::HttpRequest> found;
        for (const auto& r : f.harness.control().requests()) {
            if (r.path == kUploadPath)
                found.append(r);
        }
        return found;
    }

    // Members are destroyed in reverse order: the view model goes first, then the frame source and
    // the folder, and the fixture with its server and state goes last. Moving vm above f would
    // leave it alive after the state it was configured with.
    ChatFixture f;
    QTemporaryDir folder;
    std::shared_ptr<FakeVideoFrameExtractor> frames = std::make_shared<FakeVideoFrameExtractor>();
    std::unique_ptr<ChatViewModel> vm;
};

// Wraps an expected size in the optional type that width() and height() are compared as, so an
// unset size fails the comparison instead of being read.
std::optional<qint64> px(qint64 value) { return value; }

// Not uploading is not enough: a video still waiting for its frame is not uploading either, so an
// id or an error must be there as well.
bool finished(const StagedAttachment& a) { return !a.isUploading() && (a.uploadedId() || a.uploadError()); }

} // namespace

class TestAttachments : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mimeTypeByExtension_data();
    void mimeTypeByExtension();
    void chosenFilesStageInOrderSkippingUnreadable();
    void videoAndUnknownFilesFromDisk();
    void refusedUploadLeavesTheObjectFailed();
    void pastedImageFormat_data();
    void pastedImageFormat();
    void pastedImageIsStagedInPoints();
    void videoFrameBecomesThumbnail();
    void videoWithoutFrame_data();
    void videoWithoutFrame();
    void removingWhileUploadIsHeld();
    void fileOverTheLimitIsNotRead();
    void filesChosenAfterTheViewModelWentAreNotStaged();
};

// Case is ignored and only the part after the last dot counts, so a.png.pdf is judged as pdf.
// Names outside the listed picture and video endings fall back to application/octet-stream, text
// files among them.
void TestAttachments::mimeTypeByExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::newRow("jpg in capitals") << u"IMG_0001.JPG"_s << u"image/jpeg"_s;
    QTest::newRow("jpeg") << u"a.jpeg"_s << u"image/jpeg"_s;
    QTest::newRow("png") << u"a.png"_s << u"image/png"_s;
    QTest::newRow("webp") << u"a.WebP"_s << u"image/webp"_s;
    QTest::newRow("gif") << u"a.gif"_s << u"image/gif"_s;
    QTest::newRow("mp4") << u"a.mp4"_s << u"video/mp4"_s;
    QTest::newRow("m4v") << u"clip.M4V"_s << u"video/mp4"_s;
    QTest::newRow("mov") << u"a.mov"_s << u"video/quicktime"_s;
    QTest::newRow("text") << u"notes.txt"_s << u"application/octet-stream"_s;
    QTest::newRow("no extension") << u"README"_s << u"application/octet-stream"_s;
    QTest::newRow("last dot counts") << u"a.png.pdf"_s << u"application/octet-stream"_s;
    QTest::newRow("bare dot") << u"a."_s << u"application/octet-stream"_s;
}

void TestAttachments::mimeTypeByExtension()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QCOMPARE(ChatViewModel::mimeType(name), type);
}

void TestAttachments::chosenFilesStageInOrderSkippingUnreadable()
{
    Staging s;
    writeFile(s.path(u"wide.png"_s), pngData(filled(40, 30)));
    writeFile(s.path(u"TALL.JPG"_s), jpegData(filled(20, 50), 0.8));
    // A folder by a picture's name reads as nothing, like a missing file.
    QVERIFY(QDir(s.folder.path()).mkdir(u"folder.jpg"_s));

    // Four files are chosen and the middle two cannot be read; the other two must keep their
    // order, with no gap or error entry between them.
    runTask(
        s.vm->stageFiles({ s.url(u"wide.png"_s), s.url(u"gone.jpg"_s), s.url(u"folder.jpg"_s), s.url(u"TALL.JPG"_s) }));

    const auto staged = s.vm->stagedAttachments();
    QCOMPARE(filenames(staged), QStringList({ u"wide.png"_s, u"TALL.JPG"_s }));
    QCOMPARE(staged[0]->mimeType(), u"image/png"_s);
    QCOMPARE(staged[1]->mimeType(), u"image/jpeg"_s);
    QCOMPARE(staged[0]->width(), px(40));
    QCOMPARE(staged[0]->height(), px(30));
    QCOMPARE(staged[1]->width(), px(20));
    QCOMPARE(staged[1]->height(), px(50));
    QVERIFY(staged[0]->thumbnail());
    // A picture has a thumbnail to show but no encoded thumbnail bytes; those are expected for a
    // video, whose upload carries them as a part of its own.
    QVERIFY(!staged[0]->thumbnailData());
    QTRY_VERIFY(finished(*staged[0]) && finished(*staged[1]));
    QVERIFY(staged[0]->uploadedId());
    QVERIFY(staged[1]->uploadedId());
    QCOMPARE(staged[1]->uploadProgress(), 1.0);
    QVERIFY(s.vm->canSend());
    // Both went up with their sizes.
    const auto uploads = s.uploads();
    QCOMPARE(uploads.size(), 2);
    // The two uploads may reach the server in either order, so the bodies are joined before
    // looking for the 40 of the wide picture.
    QVERIFY((uploads[0].body + uploads[1].body).contains("name=\"width\"\r\n\r\n40\r\n"));
}

void TestAttachments::videoAndUnknownFilesFromDisk()
{
    Staging s;
    // The content need not be a real movie: the type comes from the file name, and the fake
    // extractor never opens the file.
    writeFile(s.path(u"clip.M4V"_s), QByteArray("not really a video"));
    writeFile(s.path(u"notes.txt"_s), QByteArray("plain words"));

    runTask(s.vm->stageFile(s.url(u"clip.M4V"_s)));
    runTask(s.vm->stageFile(s.url(u"notes.txt"_s)));

    const auto staged = s.vm->stagedAttachments();
    QCOMPARE(staged.size(), 2);
    QVERIFY(staged[0]->isVideo());
    QCOMPARE(staged[0]->mimeType(), u"video/mp4"_s);
    // The video waits for its frame before it uploads.
    QVERIFY(!staged[0]->isUploading());
    QCOMPARE(s.frames->requests.size(), 1);
    QCOMPARE(s.frames->requests[0].file, s.url(u"clip.M4V"_s));
    QCOMPARE(s.frames->requests[0].atMs, qint64(1000));

    QVERIFY(!staged[1]->isVideo());
    QCOMPARE(staged[1]->mimeType(), u"application/octet-stream"_s);
    // A file of unknown type is staged with its bytes but with no size or thumbnail; whether it is
    // accepted is left to the server.
    QCOMPARE(staged[1]->fileData(), QByteArray("plain words"));
    QVERIFY(!staged[1]->width());
    QVERIFY(!staged[1]->thumbnail());
}

void TestAttachments::refusedUploadLeavesTheObjectFailed()
{
    Staging s;
    LogCapture log;
    // The server takes only pictures and videos.
    runTask(s.vm->stageImage(QByteArray("%PDF-1.4"), u"doc.pdf"_s, u"application/octet-stream"_s));
    const StagedAttachmentPtr a = s.vm->stagedAttachments().value(0);
    QVERIFY(a);
    // The upload is already under way when the staging task ends, and the refusal arrives later
    // through the event loop.
    QVERIFY(a->isUploading());
    QTRY_VERIFY(finished(*a));
    QVERIFY(!a->isUploading());
    QVERIFY(a->uploadError());
    // 415 is HTTP's status for an unsupported media type, so this tells the server's refusal from
    // a connection failure.
    QVERIFY(a->uploadError()->contains(u"415"_s));
    // Progress falls back to zero on failure, and a failed attachment alone does not make the
    // message sendable.
    QCOMPARE(a->uploadProgress(), 0.0);
    QVERIFY(!a->uploadedId());
    QVERIFY(!s.vm->canSend());
    QVERIFY(log.contains(u"[ChatViewModel] Attachment upload failed: "_s));
}

void TestAttachments::pastedImageFormat_data()
{
    QTest::addColumn<qsizetype>("png"); // -1: no PNG
    QTest::addColumn<bool>("hasJpeg");
    QTest::addColumn<int>("format");
    using F = ChatViewModel::PastedFormat;
    // The limit is inclusive: 8,388,608 bytes (8 × 1024 × 1024) still goes as PNG, and one byte
    // more switches to JPEG. Without a JPEG to switch to, the oversized PNG is used all the same.
    QTest::newRow("png at the limit") << qsizetype(8'388'608) << true << int(F::png);
    QTest::newRow("one byte over") << qsizetype(8'388'609) << true << int(F::jpeg);
    QTest::newRow("over, no jpeg") << qsizetype(8'388'609) << false << int(F::png);
    QTest::newRow("no png") << qsizetype(-1) << true << int(F::jpeg);
    QTest::newRow("neither") << qsizetype(-1) << false << int(F::none);
}

void TestAttachments::pastedImageFormat()
{
    QFETCH(qsizetype, png);
    QFETCH(bool, hasJpeg);
    QFETCH(int, format);
    // The table's -1 becomes an empty optional, which is how the function is told that there is no
    // PNG.
    const auto pngBytes = png < 0 ? std::nullopt : std::optional<qsizetype>(png);
    QCOMPARE(int(ChatViewModel::pastedImageFormat(pngBytes, hasJpeg, ChatViewModel::kPastedImagePngLimit)), format);

    // The encoder itself, with a limit the small picture's PNG fits or not.
    const QImage image = filled(64, 48);
    const auto roomy = ChatViewModel::encodePastedImage(image, 1 << 20);
    QVERIFY(roomy);
    QCOMPARE(roomy->filename, u"pasted-image.png"_s);
    QCOMPARE(roomy->mimeType, u"image/png"_s);
    // No PNG fits in 16 bytes, as its signature and header chunk alone take 33, so this forces the
    // JPEG branch. The limit applies to the PNG only: the JPEG is returned although it is larger
    // than 16 bytes too.
    const auto tight = ChatViewModel::encodePastedImage(image, 16);
    QVERIFY(tight);
    QCOMPARE(tight->filename, u"pasted-image.jpg"_s);
    QCOMPARE(tight->mimeType, u"image/jpeg"_s);
    // These three bytes open a JPEG stream, so the data itself was encoded as JPEG and not just
    // named so.
    QVERIFY(tight->data.startsWith("\xFF\xD8\xFF"));
    QVERIFY(!ChatViewModel::encodePastedImage(QImage(), 16));
}

void TestAttachments::pastedImageIsStagedInPoints()
{
    Staging s;
    QImage retina = filled(800, 600);
    // With a pixel ratio of 2, the 800 × 600 pixels stand for 400 × 300 points, and the staged
    // size is in points.
    retina.setDevicePixelRatio(2);
    runTask(s.vm->stagePastedImage(retina));
    // Nothing decodable, nothing staged.
    runTask(s.vm->stagePastedImage(QImage()));

    QCOMPARE(s.vm->stagedAttachments().size(), 1);
    const StagedAttachmentPtr a = s.vm->stagedAttachments().first();
    QCOMPARE(a->filename(), u"pasted-image.png"_s);
    QCOMPARE(a->width(), px(400));
    QCOMPARE(a->height(), px(300));
    QVERIFY(a->thumbnail());
    QTRY_VERIFY(finished(*a));
    QVERIFY(a->uploadedId());
}

void TestAttachments::videoFrameBecomesThumbnail()
{
    Staging s;
    LogCapture log;
    // No portrait.mov is written to the folder: the bytes are passed in directly, and the URL only
    // goes to the fake extractor.
    s.vm->stageVideo(QByteArray("movie bytes"), u"portrait.mov"_s, u"video/quicktime"_s, s.url(u"portrait.mov"_s));
    const StagedAttachmentPtr a = s.vm->stagedAttachments().value(0);
    QVERIFY(a && a->isVideo());
    QVERIFY(!a->isUploading());
    // Nothing may reach the server before the frame is delivered, since the thumbnail travels in
    // the same request as the video.
    QVERIFY(s.uploads().isEmpty());

    s.frames->deliver(0, filled(1080, 1920));
    QTRY_VERIFY(finished(*a));
    // The frame is scaled to a quarter, 1920 to 480 and 1080 to 270, keeping its shape. The
    // attachment's width and height are those of the thumbnail, not of the full frame.
    QCOMPARE(a->thumbnail()->size(), QSize(270, 480));
    QCOMPARE(a->width(), px(270));
    QCOMPARE(a->height(), px(480));
    QVERIFY(a->thumbnailData() && a->thumbnailData()->startsWith("\xFF\xD8\xFF"));
    QVERIFY(a->uploadedId());

    const auto uploads = s.uploads();
    QCOMPARE(uploads.size(), 1);
    QVERIFY(uploads[0].body.contains("name=\"thumbnail\"; filename=\"thumb.jpg\""));
    QVERIFY(uploads[0].body.contains("name=\"height\"\r\n\r\n480\r\n"));
    QVERIFY(!log.contains(u"Failed to extract"_s));
}

void TestAttachments::videoWithoutFrame_data()
{
    QTest::addColumn<bool>("fails"); // else it comes after the time-out
    QTest::newRow("extraction fails") << true;
    QTest::newRow("frame comes too late") << false;
}

void TestAttachments::videoWithoutFrame()
{
    QFETCH(bool, fails);
    Staging s;
    LogCapture log;
    s.vm->stageVideo(QByteArray("movie bytes"), u"clip.mp4"_s, u"video/mp4"_s, s.url(u"clip.mp4"_s));
    const StagedAttachmentPtr a = s.vm->stagedAttachments().value(0);
    if (fails) {
        s.frames->fail(0, u"no decoder"_s);
    } else {
        // Virtual time stops one millisecond short of the time-out, and the real 20 ms wait lets
        // the event loop run whatever that may have set off. The upload must still be waiting; the
        // last millisecond then releases it.
        s.f.clock.advance(ChatViewModel::kVideoFrameTimeoutMs - 1);
        QTest::qWait(20);
        QVERIFY(!a->isUploading());
        s.f.clock.advance(1);
    }
    // The upload may be over between two polls, so an attachment that has already finished counts
    // as started.
    QTRY_VERIFY(a->isUploading() || finished(*a));
    if (!fails)
        s.frames->deliver(0, filled(640, 360)); // ignored
    QTRY_VERIFY(finished(*a));
    QVERIFY(a->uploadedId());
    // In the late case this also shows that the 640 × 360 frame delivered after the time-out
    // changed nothing: thumbnail and width stay unset.
    QVERIFY(!a->thumbnail());
    QVERIFY(!a->thumbnailData());
    QVERIFY(!a->width());
    QVERIFY(log.contains(u"[ChatViewModel] Failed to extract video thumbnail: "_s
                         + (fails ? u"no decoder"_s : u"no frame within 5000 ms"_s)));
    const auto uploads = s.uploads();
    QCOMPARE(uploads.size(), 1);
    // Without a frame the video still goes up, and the thumbnail and width fields are left out of
    // the form.
    QVERIFY(!uploads[0].body.contains("name=\"thumbnail\""));
    QVERIFY(!uploads[0].body.contains("name=\"width\""));
}

void TestAttachments::removingWhileUploadIsHeld()
{
    Staging s;
    // The made-up id att_held marks this reply, so the test can later tell which of the two
    // uploads received it.
    devserver::HttpReply held
        = devserver::HttpReply::json(200,
                                     QJsonObject { { u"attachmentId"_s, u"att_held"_s },
                                                   { u"type"_s, u"IMAGE"_s },
                                                   { u"url"_s, u"http://127.0.0.1/uploads/x/a.png"_s },
                                                   { u"filename"_s, u"a.png"_s },
                                                   { u"mimeType"_s, u"image/png"_s },
                                                   { u"size"_s, 10 } });
    // The removal comes right after staging, well inside the hold, so no
    // machine is too slow for it; the later picture's upload must not wait.
    // Under the harness's 3 s inactivity time-out.
    held.delayMs = 2000;
    s.f.harness.script(kUploadPath, held, "POST");
    runTask(s.vm->stageImage(pngData(filled(10, 10)), u"a.png"_s, u"image/png"_s));
    // The test keeps its own reference, so the object can still be watched after the view model
    // drops it from the list.
    const StagedAttachmentPtr removed = s.vm->stagedAttachments().value(0);
    // Its request has taken the held reply before the next picture's can.
    QTRY_COMPARE(s.uploads().size(), 1);
    QVERIFY(removed->isUploading());
    s.vm->removeStagedAttachment(removed.get());
    QVERIFY(s.vm->stagedAttachments().isEmpty());

    runTask(s.vm->stageImage(pngData(filled(12, 12)), u"b.png"_s, u"image/png"_s));
    const StagedAttachmentPtr kept = s.vm->stagedAttachments().value(0);
    QTRY_VERIFY_WITH_TIMEOUT(finished(*kept), 20000 * kSlowdown);
    // The removed attachment is no longer on the list that Staging's destructor checks, so its
    // upload has to be waited for here, before the server goes.
    QTRY_VERIFY_WITH_TIMEOUT(finished(*removed), 20000 * kSlowdown);
    // Removal does not cancel the request: the upload runs to its end and the dropped object still
    // receives its id, without coming back to the list.
    QCOMPARE(removed->uploadedId().value_or(QString()), u"att_held"_s);
    QCOMPARE(filenames(s.vm->stagedAttachments()), QStringList({ u"b.png"_s }));
    QVERIFY(kept->uploadedId());
    // A different id shows that the scripted reply answered the first upload only and that the
    // second was not mixed up with it.
    QVERIFY(kept->uploadedId() != removed->uploadedId());
}

void TestAttachments::fileOverTheLimitIsNotRead()
{
    Staging s;
    {
        QFile sparse(s.path(u"huge.mov"_s));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        // Resizing sets the length without writing the bytes, which makes a file one byte over the
        // limit cheap to create. The enclosing block closes it before it is staged.
        QVERIFY(sparse.resize(ChatViewModel::kMaxAttachmentBytes + 1));
    }
    writeFile(s.path(u"limit.png"_s), QByteArray());
    // The file is created empty first, because resizing by name needs a file that exists.
    QVERIFY(QFile(s.path(u"limit.png"_s)).resize(ChatViewModel::kMaxAttachmentBytes));

    runTask(s.vm->stageFiles({ s.url(u"huge.mov"_s), s.url(u"limit.png"_s) }));

    const auto staged = s.vm->stagedAttachments();
    QCOMPARE(filenames(staged), QStringList({ u"huge.mov"_s, u"limit.png"_s }));
    const StagedAttachmentPtr huge = staged[0];
    QVERIFY(huge->isVideo());
    // A file over the limit is still staged under its name, with the error set and no data, so it
    // shows as failed instead of vanishing as an unreadable one does.
    QVERIFY(huge->fileData().isEmpty());
    QCOMPARE(huge->uploadError().value_or(QString()), u"The file is too large to send."_s);
    QVERIFY(!huge->isUploading());
    QVERIFY(!huge->uploadedId());
    // No frame is asked for, nothing goes to the server for it.
    QVERIFY(s.frames->requests.isEmpty());
    // A file of exactly the limit is read and sent.
    QCOMPARE(qint64(staged[1]->fileData().size()), ChatViewModel::kMaxAttachmentBytes);
    // Fifty megabytes through loopback: slow on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(finished(*staged[1]), 60000);
    // The single request belongs to limit.png. Its content is only zero bytes, so the test asks
    // that it was sent and finished, not that the server accepted it.
    const auto uploads = s.uploads();
    QCOMPARE(uploads.size(), 1);
    QVERIFY(uploads[0].body.contains("filename=\"limit.png\""));
}

void TestAttachments::filesChosenAfterTheViewModelWentAreNotStaged()
{
    Staging s;
    writeFile(s.path(u"a.png"_s), pngData(filled(10, 10)));
    writeFile(s.path(u"b.png"_s), pngData(filled(10, 10)));
    // The screen is gone while the first file is still being read.
    s.vm->stageChosenFiles({ s.url(u"a.png"_s), s.url(u"b.png"_s) });
    // The event loop is not run between the call above and this reset, so work still waiting on it
    // finds the view model gone.
    s.vm.reset();
    // A fresh view model of the same conversation shows that nothing was staged there either, and
    // gives Staging's destructor one to read.
    s.vm = s.f.viewModel(chatConversation(kAttachmentsGeneral, ChannelType::publicChannel));
    // Leaves time for a late read to come back; stopping at once would pass even if the files were
    // staged afterwards.
    QTest::qWait(300);
    QVERIFY(s.uploads().isEmpty());
    QVERIFY(s.vm->stagedAttachments().isEmpty());
}

ZELK_TEST_GUILESS_MAIN(TestAttachments)
#include "tst_attachments.moc"
