#pragma once

#include <QImage>
#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QWindow;

// The feedback sheet's C++ side.
class FeedbackView {
public:
    // A picture of `mainWindow`, else of the first visible top-level Qt Quick
    // window, at the window's device pixels and ratio; none without such a
    // window or when the grab gives nothing. GUI thread.
    static std::optional<QImage> captureWindowScreenshot(QWindow* mainWindow = nullptr);
};

// Hands an in-memory picture to an Image through the engine's
// FeedbackScreenshotProvider, for as long as this object holds it.
class FeedbackScreenshot : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A QImage; anything else counts as none.
    Q_PROPERTY(QVariant image READ imageValue WRITE setImageValue NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY imageChanged)
    // Width over height; 1 without a picture.
    Q_PROPERTY(qreal aspectRatio READ aspectRatio NOTIFY imageChanged)

public:
    explicit FeedbackScreenshot(QObject* parent = nullptr);
    ~FeedbackScreenshot() override;

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    QVariant imageValue() const { return m_image.isNull() ? QVariant() : QVariant(m_image); }
    void setImageValue(const QVariant& value) { setImage(value.value<QImage>()); }
    bool hasImage() const { return !m_image.isNull(); }
    QUrl source() const { return m_source; }
    qreal aspectRatio() const { return m_image.isNull() ? 1.0 : qreal(m_image.width()) / m_image.height(); }

Q_SIGNALS:
    void imageChanged();

private:
    void release();

    QImage m_image;
    QUrl m_source;
    QString m_key;
};
