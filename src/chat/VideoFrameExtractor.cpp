#include "chat/VideoFrameExtractor.h"

#include "chat/ChatLog.h"
#include "platform/PluginFile.h"

#include <QPluginLoader>
#include <QTimer>

namespace {

constexpr QLatin1StringView kPluginFile { "zelk_video_frames.so" };

// Loads the plugin at the first request and hands requests on; without it
// every request fails with the loader's reason.
class PluginFrameExtractor final : public VideoFrameExtractor {
public:
    explicit PluginFrameExtractor(QString pluginPath)
        : m_loader(std::move(pluginPath))
    {
    }

    void extractFrame(const QUrl& file, qint64 atMs, Done done) override
    {
        if (VideoFrameExtractor* real = load()) {
            real->extractFrame(file, atMs, std::move(done));
            return;
        }
        QTimer::singleShot(0, [done = std::move(done), error = m_error] { done(QImage(), error); });
    }

private:
    VideoFrameExtractor* load()
    {
        if (m_tried)
            return m_real;
        m_tried = true;
        if (m_loader.fileName().isEmpty()) {
            m_error = QStringLiteral("video frame plugin %1 not found").arg(kPluginFile);
        } else if (QObject* root = m_loader.instance()) {
            m_real = qobject_cast<VideoFrameExtractor*>(root);
            if (!m_real)
                m_error = QStringLiteral("%1 is not a video frame plugin").arg(m_loader.fileName());
        } else {
            m_error = QStringLiteral("cannot load video frame plugin %1: %2")
                          .arg(m_loader.fileName(), m_loader.errorString());
        }
        chatLog(m_real ? QStringLiteral("Loaded ") + m_loader.fileName() : m_error);
        return m_real;
    }

    QPluginLoader m_loader;
    bool m_tried = false;
    VideoFrameExtractor* m_real = nullptr;
    QString m_error;
};

} // namespace

std::shared_ptr<VideoFrameExtractor> systemVideoFrameExtractor()
{
    static const std::shared_ptr<VideoFrameExtractor> instance = std::make_shared<PluginFrameExtractor>(
        findPluginFile(kPluginFile, { QStringLiteral(ZELK_VIDEO_PLUGIN_INSTALL_DIR),
                                      QStringLiteral(ZELK_VIDEO_PLUGIN_BUILD_DIR) }));
    return instance;
}
