/*
 * Holds a file waiting to be sent along with its preview and upload state; each setter passes its
 * field and the new value to assign() and emits the change signal only when that returns true.
 */
#include "StagedAttachment.h"

#include "chat/Assign.h"

#include <QUuid>

// The id is made here, a fresh upper-case UUID without braces, so two attachments of the same file
// still differ.
StagedAttachment::StagedAttachment(QByteArray fileData, QString filename, QString mimeType, bool isVideo)
    : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , m_fileData(std::move(fileData))
    , m_filename(std::move(filename))
    , m_mimeType(std::move(mimeType))
    , m_isVideo(isVideo)
{
}

void StagedAttachment::setWidth(std::optional<qint64> value)
{
    if (assign(m_width, std::move(value)))
        Q_EMIT widthChanged();
}

void StagedAttachment::setHeight(std::optional<qint64> value)
{
    if (assign(m_height, std::move(value)))
        Q_EMIT heightChanged();
}

void StagedAttachment::setThumbnail(std::optional<QImage> value)
{
    if (assign(m_thumbnail, std::move(value)))
        Q_EMIT thumbnailChanged();
}

void StagedAttachment::setThumbnailData(std::optional<QByteArray> value)
{
    if (assign(m_thumbnailData, std::move(value)))
        Q_EMIT thumbnailDataChanged();
}

// No range is enforced here.
void StagedAttachment::setUploadProgress(double value)
{
    if (assign(m_uploadProgress, value))
        Q_EMIT uploadProgressChanged();
}

void StagedAttachment::setUploadedId(std::optional<QString> value)
{
    if (assign(m_uploadedId, std::move(value)))
        Q_EMIT uploadedIdChanged();
}

// Touches neither the progress nor the uploading flag; whoever records a failure sets those
// separately.
void StagedAttachment::setUploadError(std::optional<QString> value)
{
    if (assign(m_uploadError, std::move(value)))
        Q_EMIT uploadErrorChanged();
}

void StagedAttachment::setIsUploading(bool value)
{
    if (assign(m_isUploading, value))
        Q_EMIT isUploadingChanged();
}
