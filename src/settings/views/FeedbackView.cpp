/*
 * Grabs the application's window as a picture and serves such pictures to QML from memory.
 * FeedbackScreenshot files each picture under a fresh key in a table shared by all provider
 * instances, and its source address carries that key back to requestImage. The entry lives until
 * the next setImage or the destructor, so the provider finds it only that long.
 */
#include "settings/views/FeedbackView.h"

#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>

namespace {

constexpr auto kProviderId = "feedbackshot";

// Pictures by key, for as long as their sheet shows them. Qt may ask from
// its loader thread.
class ScreenshotProvider final : public QQuickImageProvider {
public:
    ScreenshotProvider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    {
    }

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override
    {
        QImage image;
        {
            QMutexLocker lock(&s_mutex);
            // Copied out under the lock, which is cheap as QImage shares its data; the scaling
            // then runs without holding up put and drop.
            image = s_images.value(id);
        }
        // The stored size, before scaling: a 1600x1000 picture asked for at 400x400 reports
        // 1600x1000 and comes back as 400x250.
        if (size)
            *size = image.size();
        if (!image.isNull() && requestedSize.isValid())
            image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }

    static void put(const QString& key, const QImage& image)
    {
        QMutexLocker lock(&s_mutex);
        s_images.insert(key, image);
    }
    static void drop(const QString& key)
    {
        QMutexLocker lock(&s_mutex);
        s_images.remove(key);
    }

private:
    static inline QMutex s_mutex;
    static inline QHash<QString, QImage> s_images;
};

quint64 s_nextKey = 1;

} // namespace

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
        ScreenshotProvider::drop(m_key);
    m_key.clear();
}

void FeedbackScreenshot::setImage(const QImage& image)
{
    release();
    m_image = image;
    m_source = QUrl();
    if (!image.isNull()) {
        // Added once per engine, which then owns it; a second screenshot object finds it there.
        if (QQmlEngine* engine = qmlEngine(this); engine && !engine->imageProvider(QLatin1String(kProviderId)))
            engine->addImageProvider(QLatin1String(kProviderId), new ScreenshotProvider);
        // Counted up for each picture, so that a new one gets a new address and QML, which caches
        // by address, loads it afresh.
        m_key = QString::number(s_nextKey++);
        ScreenshotProvider::put(m_key, image);
        m_source = QUrl(QStringLiteral("image://%1/%2").arg(QLatin1String(kProviderId), m_key));
    }
    Q_EMIT imageChanged();
}
