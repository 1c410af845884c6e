// Staging pictures and videos, and their uploads.
#include "ChatViewModel.h"

#include "api/APIClient.h"
#include "api/ConversationService.h"
#include "chat/ChatLog.h"
#include "chat/VideoFrameExtractor.h"
#include "model/ClientError.h"
#include "ui/images/ImageCache.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

void logChatViewModelAttachments(const QString& text) { chatLog(text); }

// A result starts out as unreadable, so the early returns in readForStaging need no status of
// their own. For tooLarge, data stays empty and size holds the number to report.
struct ReadResult {
    enum class Status { ok, unreadable, tooLarge };
    Status status = Status::unreadable;
    QByteArray data;
    qint64 size = 0;
};

// Runs on a worker. The size is checked before anything is read, and the
// read stops one byte past the limit, so a file that grows (or a device
// without a size) cannot take the memory either.
ReadResult readForStaging(const QString& path, qint64 limit)
{
    ReadResult result;
    const QFileInfo info(path);
    // A missing path or a directory ends here as unreadable, before an open is tried.
    if (!info.isFile())
        return result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    result.size = file.size();
    if (result.size > limit) {
        result.status = ReadResult::Status::tooLarge;
        return result;
    }
    result.data = file.read(limit + 1);
    // A read that breaks off halfway leaves the status at unreadable, and the partial bytes are
    // dropped so that a truncated file is not staged.
    if (file.error() != QFileDevice::NoError) {
        result.data.clear();
        return result;
    }
    // With a limit of 10, up to 11 bytes are read; getting 11 proves the file is over the limit.
    // The size reported is then 11, a lower bound and not the file's full length.
    if (result.data.size() > limit) {
        result.size = result.data.size();
        result.data.clear();
        result.status = ReadResult::Status::tooLarge;
        return result;
    }
    result.status = ReadResult::Status::ok;
    return result;
}

struct DecodedImage {
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QImage> thumbnail;
};

// Compares and scales in pixels and never enlarges. With maxSide 1000, a 4000x3000 image becomes
// 1000x750, while an 800x600 one comes back as it is.
QImage boundedTo(const QImage& image, int maxSide)
{
    if (image.width() <= maxSide && image.height() <= maxSide)
        return image;
    return image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Runs on a worker.
DecodedImage decodeForStaging(const QByteArray& data, int maxSide)
{
    ImageCache::applyDecodeLimit();
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file, so the width and height taken below are those of
    // the upright picture.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    // Bytes that do not decode give three empty fields. stageImage still stages and uploads such a
    // file, without dimensions or thumbnail.
    if (image.isNull())
        return {};
    // Dimensions are in device-independent units, cut to whole numbers: 800x600 pixels at a ratio
    // of 2 are recorded as 400x300. The thumbnail is bounded by the pixel size instead.
    const QSizeF points = image.deviceIndependentSize();
    return { qint64(points.width()), qint64(points.height()), boundedTo(image, maxSide) };
}

// The same bounded frame in two forms: the image for showing locally, the JPEG bytes to go along
// with the upload.
struct PreparedFrame {
    QImage image;
    QByteArray jpeg;
};

// Runs on a worker.
PreparedFrame prepareFrame(const QImage& frame)
{
    PreparedFrame prepared;
    prepared.image = boundedTo(frame, ChatViewModel::kVideoFrameMaxSide);
    // The strip and the sent bubble read it as pixels.
    prepared.image.setDevicePixelRatio(1);
    prepared.jpeg = jpegData(prepared.image, ChatViewModel::kVideoFrameJpegQuality);
    return prepared;
}

struct FrameOutcome {
    QImage frame;
    QString error;
};

} // namespace

// Goes by the text after the last dot, in lower case: "photo.JPG" gives image/jpeg, "a.tar.gz"
// looks up "gz" and falls to the octet-stream default. A name without a dot, or ending in one, has
// an empty extension and gets the default too. The content is not looked at, and stageFile picks
// the video or image path from this answer.
QString ChatViewModel::mimeType(const QString& filename)
{
    static const QHash<QString, QString> types {
        { QStringLiteral("jpg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("jpeg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("png"), QStringLiteral("image/png") },
        { QStringLiteral("webp"), QStringLiteral("image/webp") },
        { QStringLiteral("gif"), QStringLiteral("image/gif") },
        { QStringLiteral("mp4"), QStringLiteral("video/mp4") },
        { QStringLiteral("m4v"), QStringLiteral("video/mp4") },
        { QStringLiteral("mov"), QStringLiteral("video/quicktime") },
    };
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : filename.mid(dot + 1).toLower();
    return types.value(extension, QStringLiteral("application/octet-stream"));
}

QStringList ChatViewModel::filePickerNameFilters()
{
    // Both cases are listed because some file dialogs match patterns case-sensitively. The
    // extensions are the keys of the table in mimeType(), so a format added to one belongs in the
    // other as well.
    return { QStringLiteral("Images and videos (*.jpg *.jpeg *.png *.webp *.gif *.mp4 *.m4v *.mov "
                            "*.JPG *.JPEG *.PNG *.WEBP *.GIF *.MP4 *.M4V *.MOV)") };
}

// Order of preference: a PNG within the limit, then a JPEG, then a PNG over the limit when no JPEG
// could be made. A size equal to the limit still counts as within it. None is left for the case
// where neither encoding exists.
ChatViewModel::PastedFormat ChatViewModel::pastedImageFormat(std::optional<qsizetype> pngBytes, bool hasJpeg,
                                                             qsizetype limit)
{
    if (pngBytes && *pngBytes <= limit)
        return PastedFormat::png;
    if (hasJpeg)
        return PastedFormat::jpeg;
    return pngBytes ? PastedFormat::png : PastedFormat::none;
}

std::optional<ChatViewModel::EncodedImage> ChatViewModel::encodePastedImage(const QImage& image, qsizetype limit)
{
    const QByteArray png = pngData(image);
    // An empty PNG means encoding failed. It becomes nullopt, because a size of 0 would pass as
    // within the limit and be chosen.
    const std::optional<qsizetype> pngBytes = png.isEmpty() ? std::nullopt : std::optional<qsizetype>(png.size());
    // The JPEG is made only when the PNG is too large.
    QByteArray jpeg;
    if (!pngBytes || *pngBytes > limit)
        jpeg = jpegData(image, kPastedImageJpegQuality);
    switch (pastedImageFormat(pngBytes, !jpeg.isEmpty(), limit)) {
    case PastedFormat::png:
        return EncodedImage { png, QStringLiteral("pasted-image.png"), QStringLiteral("image/png") };
    case PastedFormat::jpeg:
        return EncodedImage { jpeg, QStringLiteral("pasted-image.jpg"), QStringLiteral("image/jpeg") };
    case PastedFormat::none:
        break;
    }
    return std::nullopt;
}

void ChatViewModel::setVideoFrameExtractor(std::shared_ptr<VideoFrameExtractor> extractor)
{
    m_frameExtractor = std::move(extractor);
}

void ChatViewModel::presentFilePicker() { Q_EMIT filePickerRequested(); }

// The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
// handle.
void ChatViewModel::stageChosenFiles(const QList<QUrl>& urls) { stageFiles(urls); }

// Takes the list by value because the coroutine outlives the call, and a reference could dangle
// after the first suspension. Files are read one after another, so they are staged in the order
// chosen. Uploads are not awaited and may overlap.
QCoro::Task<void> ChatViewModel::stageFiles(QList<QUrl> urls)
{
    QPointer<ChatViewModel> self(this);
    for (const QUrl& url : std::as_const(urls)) {
        // The view model can be destroyed while a file is being read, so the guard is tested again
        // before each member call.
        if (!self)
            co_return;
        co_await stageFile(url);
    }
}

QCoro::Task<void> ChatViewModel::stageFile(QUrl url)
{
    if (!url.isLocalFile())
        co_return;
    QPointer<ChatViewModel> self(this);
    const QString path = url.toLocalFile();
    QFuture<ReadResult> reading = QtConcurrent::run(readForStaging, path, kMaxAttachmentBytes);
    ReadResult read = co_await reading;
    // The guard is tested first after the wait, since everything below uses members. An unreadable
    // file is passed over without a staged entry.
    if (!self || read.status == ReadResult::Status::unreadable)
        co_return;
    const QString filename = QFileInfo(path).fileName();
    const QString type = mimeType(filename);
    if (read.status == ReadResult::Status::tooLarge) {
        stageTooLarge(filename, type, read.size);
        co_return;
    }
    // A video is staged at once and its frame fetched in the background, so the next file does not
    // wait for it. An image is awaited until it is decoded, which keeps the order.
    if (isVideoMimeType(type))
        stageVideo(std::move(read.data), filename, type, url);
    else
        co_await stageImage(std::move(read.data), filename, type);
}

QCoro::Task<void> ChatViewModel::stageImage(QByteArray data, QString filename, QString mimeType)
{
    QPointer<ChatViewModel> self(this);
    // The worker gets its own implicitly shared copy of the bytes, which leaves data free to be
    // moved into the attachment afterwards.
    QFuture<DecodedImage> decoding = QtConcurrent::run(decodeForStaging, data, kStagedThumbnailMaxSide);
    DecodedImage decoded = co_await decoding;
    if (!self)
        co_return;
    StagedAttachmentPtr a = StagedAttachment::create(std::move(data), std::move(filename), std::move(mimeType), false);
    a->setWidth(decoded.width);
    a->setHeight(decoded.height);
    a->setThumbnail(std::move(decoded.thumbnail));
    // The attachment enters the list complete with size and thumbnail, and before its upload
    // starts, so the upload's state changes happen on an entry that is already listed.
    appendStaged(a);
    uploadStagedAttachment(a);
}

QCoro::Task<void> ChatViewModel::stagePastedImage(QImage image)
{
    QPointer<ChatViewModel> self(this);
    QFuture<std::optional<EncodedImage>> encoding = QtConcurrent::run(encodePastedImage, image, kPastedImagePngLimit);
    std::optional<EncodedImage> encoded = co_await encoding;
    if (!self)
        co_return;
    if (!encoded) {
        logChatViewModelAttachments(QStringLiteral("Pasted image could not be encoded"));
        co_return;
    }
    StagedAttachmentPtr a = StagedAttachment::create(std::move(encoded->data), std::move(encoded->filename),
                                                     std::move(encoded->mimeType), false);
    // The size has to be read before the image is moved into the thumbnail below. The picture is
    // kept there at full size, without the bounding that stageImage applies.
    const QSizeF points = image.deviceIndependentSize();
    a->setWidth(qint64(points.width()));
    a->setHeight(qint64(points.height()));
    a->setThumbnail(std::move(image));
    appendStaged(a);
    uploadStagedAttachment(a);
}

void ChatViewModel::stageVideo(QByteArray data, QString filename, QString mimeType, QUrl fileUrl)
{
    StagedAttachmentPtr a = StagedAttachment::create(std::move(data), std::move(filename), std::move(mimeType), true);
    appendStaged(a);
    // The system extractor is made at the first video, unless setVideoFrameExtractor() supplied
    // another one before.
    if (!m_frameExtractor)
        m_frameExtractor = systemVideoFrameExtractor();
    runVideoFrame(std::move(a), m_frameExtractor, &m_clock, std::move(fileUrl), m_conversationService);
}

// Works on its arguments alone, so it can finish after the view model is gone. It waits for a
// frame or the time-out, fills in the attachment, and then uploads. The order matters because
// runUpload sends the dimensions and thumbnail as they stand when it starts.
QCoro::Task<void> ChatViewModel::runVideoFrame(StagedAttachmentPtr attachment,
                                               std::shared_ptr<VideoFrameExtractor> extractor, Clock* clock, QUrl file,
                                               std::shared_ptr<ConversationService> service)
{
    // Whichever comes first, the frame or the time-out, settles the wait.
    auto promise = std::make_shared<QPromise<FrameOutcome>>();
    QFuture<FrameOutcome> outcome = promise->future();
    promise->start();
    // Both callbacks hold the promise through this lambda, so it lives as long as either of them.
    // A second result finds the future finished and is ignored.
    const auto settle = [promise](FrameOutcome result) {
        if (promise->future().isFinished())
            return;
        promise->addResult(std::move(result));
        promise->finish();
    };
    TaskHandle timeout;
    // Cancelled: the frame came first (settled already), or the clock went
    // with its screen, which ends the wait with nothing.
    clock->schedule(kVideoFrameTimeoutMs, timeout, [settle](bool cancelled) {
        settle({ QImage(), cancelled ? QString() : QStringLiteral("no frame within %1 ms").arg(kVideoFrameTimeoutMs) });
    });
    extractor->extractFrame(file, kVideoFrameAtMs, [settle, timeout](const QImage& frame, const QString& error) {
        timeout.cancel();
        settle({ frame, frame.isNull() && error.isEmpty() ? QStringLiteral("no frame") : error });
    });
    const FrameOutcome result = co_await outcome;
    // Neither a frame nor an error means the wait was ended, not that extraction failed, so
    // nothing is uploaded. A failure must therefore always carry a text.
    if (result.frame.isNull() && result.error.isEmpty())
        co_return;
    // Without a frame the video is still uploaded, only with no thumbnail and no dimensions.
    if (result.frame.isNull()) {
        logChatViewModelAttachments(QStringLiteral("Failed to extract video thumbnail: ") + result.error);
    } else {
        QFuture<PreparedFrame> preparing = QtConcurrent::run(prepareFrame, result.frame);
        PreparedFrame prepared = co_await preparing;
        attachment->setThumbnail(prepared.image);
        attachment->setThumbnailData(prepared.jpeg.isEmpty() ? std::nullopt : std::optional(prepared.jpeg));
        // These are the dimensions of the bounded frame: a frame that was scaled down reports its
        // scaled size, not that of the video.
        attachment->setWidth(prepared.image.width());
        attachment->setHeight(prepared.image.height());
    }
    // The upload needs nothing of the view model, which may be gone.
    runUpload(std::move(attachment), std::move(service));
}

void ChatViewModel::uploadStagedAttachment(StagedAttachmentPtr attachment)
{
    runUpload(std::move(attachment), m_conversationService);
}

QCoro::Task<void> ChatViewModel::runUpload(StagedAttachmentPtr attachment, std::shared_ptr<ConversationService> service)
{
    attachment->setIsUploading(true);
    // Clears the message of an earlier attempt, so a repeated upload does not show the old error
    // while it runs.
    attachment->setUploadError(std::nullopt);
    // Through the view model's own service, held by the upload itself.
    std::optional<UploadAttachmentResponse> response;
    QString failure;
    if (!service)
        failure = QStringLiteral("no session to upload through");
    else
        try {
            response = co_await service->api.uploadAttachment(attachment->fileData(), attachment->filename(),
                                                              attachment->mimeType(), attachment->width(),
                                                              attachment->height(), attachment->thumbnailData());
        } catch (...) {
            // Callers do not await this task, so an exception would reach nobody. It is turned
            // into text and shown on the attachment instead.
            failure = describeError(std::current_exception());
        }
    if (response) {
        // The id is set before uploading is marked as ended, so whoever reacts to the end finds
        // the id in place. The failure branch sets its error first for the same reason.
        attachment->setUploadedId(response->attachmentId);
        attachment->setUploadProgress(1.0);
        attachment->setIsUploading(false);
        logChatViewModelAttachments(QStringLiteral("Attachment uploaded: ") + response->attachmentId);
    } else {
        attachment->setUploadError(failure);
        attachment->setIsUploading(false);
        logChatViewModelAttachments(QStringLiteral("Attachment upload failed: ") + failure);
    }
}

// Stages an entry without bytes that carries its error from the start. It is not handed to
// runUpload, so it stays in the list as a notice until it is removed.
void ChatViewModel::stageTooLarge(const QString& filename, const QString& mimeType, qint64 size)
{
    StagedAttachmentPtr a = StagedAttachment::create(QByteArray(), filename, mimeType, isVideoMimeType(mimeType));
    a->setUploadError(fileTooLargeText());
    logChatViewModelAttachments(QStringLiteral("File too large to attach: %1 (%2 bytes)").arg(filename).arg(size));
    appendStaged(std::move(a));
}

void ChatViewModel::appendStaged(StagedAttachmentPtr attachment)
{
    // The list is changed as a copy and put back through the setter, so the change does not bypass
    // it. removeStagedAttachment does the same, and leaves the setter alone when no id matched.
    QList<StagedAttachmentPtr> next = m_stagedAttachments;
    next.append(std::move(attachment));
    setStagedAttachments(std::move(next));
}

// Removal takes the entry off the list but does not stop its upload: the running coroutine holds
// its own pointer to the attachment and completes on it.
void ChatViewModel::removeStagedAttachment(StagedAttachment* attachment)
{
    if (!attachment)
        return;
    const QString id = attachment->id();
    QList<StagedAttachmentPtr> next = m_stagedAttachments;
    const auto removed = next.removeIf([&id](const StagedAttachmentPtr& a) { return a->id() == id; });
    if (removed > 0)
        setStagedAttachments(std::move(next));
}
