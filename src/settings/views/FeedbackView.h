#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QWindow;

// The feedback sheet's C++ side.
class FeedbackView {
public:
    // A picture of `mainWindow`, else of the first visible top-level Qt Quick
    // window; none without such a window or when the grab gives nothing.
    static std::optional<QImage> captureWindowScreenshot(QWindow* mainWindow = nullptr);
};

// Hands an in-memory picture to an Image through the engine's
// "feedbackshot" provider, so the window's picture is never written out.
class FeedbackScreenshot : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A QImage; anything else counts as none.
    Q_PROPERTY(QVariant image READ imageValue WRITE setImageValue NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY imageChanged)

public:
    explicit FeedbackScreenshot(QObject* parent = nullptr);
    ~FeedbackScreenshot() override;

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    QVariant imageValue() const { return m_image.isNull() ? QVariant() : QVariant(m_image); }
    void setImageValue(const QVariant& value) { setImage(value.value<QImage>()); }
    bool hasImage() const { return !m_image.isNull(); }
    QUrl source() const { return m_source; }

Q_SIGNALS:
    void imageChanged();

private:
    void release();

    QImage m_image;
    QUrl m_source;
    QString m_key;
};
