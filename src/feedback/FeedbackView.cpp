/*
 * Grabs a window's picture, and publishes a picture to QML as an image URL. Setting a picture on
 * the holder stores it with the provider and builds the URL from the key; replacing the picture or
 * destroying the holder drops that key again.
 */
#include "feedback/FeedbackView.h"

#include "feedback/FeedbackScreenshotProvider.h"

#include <QGuiApplication>
#include <QQuickWindow>

std::optional<QImage> FeedbackView::captureWindowScreenshot(QWindow* mainWindow)
{
    auto* window = qobject_cast<QQuickWindow*>(mainWindow);
    if (!window || !window->isVisible()) {
        window = nullptr;
        for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
            auto* quick = qobject_cast<QQuickWindow*>(candidate);
            if (quick && quick->isVisible()) {
                window = quick;
                break;
            }
        }
    }
    if (!window)
        return std::nullopt;
    QImage image = window->grabWindow();
    if (image.isNull())
        return std::nullopt;
    // The software renderer grabs at device pixels without saying so.
    const qreal ratio = window->effectiveDevicePixelRatio();
    // An 800x600 window at ratio 2 that grabs 1600x1200 pixels marked as ratio 1 is corrected to
    // 2.
    if (image.devicePixelRatio() != ratio && image.size() == (QSizeF(window->size()) * ratio).toSize())
        image.setDevicePixelRatio(ratio);
    return image;
}

FeedbackScreenshot::FeedbackScreenshot(QObject* parent)
    : QObject(parent)
{
}

FeedbackScreenshot::~FeedbackScreenshot() { release(); }

void FeedbackScreenshot::release()
{
    if (!m_key.isEmpty())
        FeedbackScreenshotProvider::drop(m_key);
    m_key.clear();
}

void FeedbackScreenshot::setImage(const QImage& image)
{
    // Copies of one image share a cache key, and null images have the key 0, so setting none twice
    // stays silent.
    if (image.cacheKey() == m_image.cacheKey())
        return;
    release();
    m_image = image;
    m_source = QUrl();
    if (!image.isNull()) {
        m_key = FeedbackScreenshotProvider::put(image);
        m_source = QUrl(QStringLiteral("image://%1/%2").arg(FeedbackScreenshotProvider::kName, m_key));
    }
    Q_EMIT imageChanged();
}
