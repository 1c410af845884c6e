/*
 * Carries one picture or video from staging to the end of its upload and shows its state to QML.
 * The id and the file's details are fixed at construction; size, thumbnail and upload state come
 * later through setters that signal. The optional fields can be read in two ways: C++ gets the
 * std::optional itself, while QML bindings go through the readers ending in Value, Text or Image,
 * which turn nullopt into an invalid, empty or null value.
 */
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

// One picture or video waiting in the composer. Held by std::shared_ptr:
// the chat view model's list holds one reference and its upload task
// another, so an object taken out of the list lives on until its upload
// has finished. Setters notify only on a real change. Main thread only.
class StagedAttachment final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Staged by the chat view model")
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QByteArray fileData READ fileData CONSTANT)
    Q_PROPERTY(QString filename READ filename CONSTANT)
    Q_PROPERTY(QString mimeType READ mimeType CONSTANT)
    Q_PROPERTY(bool isVideo READ isVideo CONSTANT)
    // Invalid when unknown.
    Q_PROPERTY(QVariant width READ widthValue NOTIFY widthChanged)
    Q_PROPERTY(QVariant height READ heightValue NOTIFY heightChanged)
    // A null image when there is none.
    Q_PROPERTY(QImage thumbnail READ thumbnailImage NOTIFY thumbnailChanged)
    Q_PROPERTY(bool hasThumbnail READ hasThumbnail NOTIFY thumbnailChanged)
    // A JPEG of a video's frame; invalid when none.
    Q_PROPERTY(QVariant thumbnailData READ thumbnailDataValue NOTIFY thumbnailDataChanged)
    Q_PROPERTY(double uploadProgress READ uploadProgress NOTIFY uploadProgressChanged)
    // Empty while none.
    Q_PROPERTY(QString uploadedId READ uploadedIdText NOTIFY uploadedIdChanged)
    Q_PROPERTY(QString uploadError READ uploadErrorText NOTIFY uploadErrorChanged)
    Q_PROPERTY(bool isUploading READ isUploading NOTIFY isUploadingChanged)

public:
    // No id is passed in, and m_id is const, so the constructor has to settle it for the object's
    // whole life.
    StagedAttachment(QByteArray fileData, QString filename, QString mimeType, bool isVideo);

    // Hands the object out already owned by a shared_ptr. It must not get a QObject parent as
    // well: the parent would delete an object that the shared_ptr still owns.
    static std::shared_ptr<StagedAttachment> create(QByteArray fileData, QString filename, QString mimeType,
                                                    bool isVideo)
    {
        return std::make_shared<StagedAttachment>(std::move(fileData), std::move(filename), std::move(mimeType),
                                                  isVideo);
    }

    const QString& id() const { return m_id; }
    const QByteArray& fileData() const { return m_fileData; }
    const QString& filename() const { return m_filename; }
    const QString& mimeType() const { return m_mimeType; }
    bool isVideo() const { return m_isVideo; }

    // The C++ readers of the optional fields return references into this object. They show later
    // changes and end with it, so code that drops its shared_ptr has to copy the value first.
    const std::optional<qint64>& width() const { return m_width; }
    void setWidth(std::optional<qint64> value);
    const std::optional<qint64>& height() const { return m_height; }
    void setHeight(std::optional<qint64> value);
    const std::optional<QImage>& thumbnail() const { return m_thumbnail; }
    void setThumbnail(std::optional<QImage> value);
    const std::optional<QByteArray>& thumbnailData() const { return m_thumbnailData; }
    void setThumbnailData(std::optional<QByteArray> value);
    double uploadProgress() const { return m_uploadProgress; }
    void setUploadProgress(double value);
    const std::optional<QString>& uploadedId() const { return m_uploadedId; }
    void setUploadedId(std::optional<QString> value);
    const std::optional<QString>& uploadError() const { return m_uploadError; }
    void setUploadError(std::optional<QString> value);
    bool isUploading() const { return m_isUploading; }
    void setIsUploading(bool value);

    // Tests whether a value is held, not whether it is non-zero: a width of 0 reaches QML as a
    // valid 0, and only nullopt becomes undefined there.
    QVariant widthValue() const { return m_width ? QVariant(*m_width) : QVariant(); }
    QVariant heightValue() const { return m_height ? QVariant(*m_height) : QVariant(); }
    QImage thumbnailImage() const { return m_thumbnail.value_or(QImage()); }
    // True for any held image, even a null one, so "no thumbnail" has to be stored as nullopt and
    // not as QImage().
    bool hasThumbnail() const { return m_thumbnail.has_value(); }
    QVariant thumbnailDataValue() const { return m_thumbnailData ? QVariant(*m_thumbnailData) : QVariant(); }
    // An empty string and nullopt look the same here; code that must tell them apart reads
    // uploadedId().
    QString uploadedIdText() const { return m_uploadedId.value_or(QString()); }
    QString uploadErrorText() const { return m_uploadError.value_or(QString()); }

Q_SIGNALS:
    void widthChanged();
    void heightChanged();
    void thumbnailChanged();
    void thumbnailDataChanged();
    void uploadProgressChanged();
    void uploadedIdChanged();
    void uploadErrorChanged();
    void isUploadingChanged();

private:
    const QString m_id;
    // Implicitly shared, so copying the array out shares the bytes instead of doubling a large
    // video in memory, as long as the receiver does not write to its copy.
    const QByteArray m_fileData;
    const QString m_filename;
    const QString m_mimeType;
    const bool m_isVideo;
    std::optional<qint64> m_width;
    std::optional<qint64> m_height;
    std::optional<QImage> m_thumbnail;
    std::optional<QByteArray> m_thumbnailData;
    double m_uploadProgress = 0;
    // The outcome of an upload is spread over separate fields with a signal each, so a binding
    // that reads several of them can run between two changes.
    std::optional<QString> m_uploadedId;
    std::optional<QString> m_uploadError;
    bool m_isUploading = false;
};

using StagedAttachmentPtr = std::shared_ptr<StagedAttachment>;
