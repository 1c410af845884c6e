/*
 * Supplies the process with one video frame extractor whose real work is done by a plugin loaded
 * at run time. A request meets a small state machine: idle queues it and starts the load, loading
 * only queues it, ready passes it on and failed answers with the stored error. The load's result
 * comes back to the thread that made the first request, so state, queue and error need no lock.
 * Requests must therefore all come from that one thread, and it must run an event loop.
 */
#include "chat/VideoFrameExtractor.h"

#include "chat/ChatLog.h"
#include "platform/PluginFile.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPluginLoader>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace {

constexpr QLatin1StringView kPluginFile { "zelk_video_frames.so" };

// Loads the plugin at the first request and hands requests on; without it
// every request fails with the loader's reason. The library and what it
// links are mapped on a worker, which takes long enough to stall the screen;
// requests made meanwhile wait in order.
class PluginFrameExtractor final : public VideoFrameExtractor {
public:
    explicit PluginFrameExtractor(QString pluginPath)
        : m_loader(std::move(pluginPath))
    {
    }

    void extractFrame(const QUrl& file, qint64 atMs, Done done) override
    {
        switch (m_state) {
        case State::ready:
            m_real->extractFrame(file, atMs, std::move(done));
            return;
        case State::failed:
            // The error is already known, but the interface promises that done never runs inside
            // extractFrame, so the answer waits for the next turn of the event loop.
            QTimer::singleShot(0, [done = std::move(done), error = m_error] { done(QImage(), error); });
            return;
        case State::idle:
            m_waiting.append({ file, atMs, std::move(done) });
            load();
            return;
        case State::loading:
            m_waiting.append({ file, atMs, std::move(done) });
            return;
        }
    }

private:
    enum class State { idle, loading, ready, failed };
    struct Waiting {
        QUrl file;
        qint64 atMs;
        Done done;
    };

    void load()
    {
        // Set before control returns to the event loop, so a second request joins the queue
        // instead of starting a second load.
        m_state = State::loading;
        auto* watcher = new QFutureWatcher<bool>;
        QObject::connect(watcher, &QFutureWatcher<bool>::finished, watcher, [this, watcher] {
            // The watcher is still emitting this signal, so it is deleted later; its result can be
            // read until then.
            watcher->deleteLater();
            loaded(watcher->result());
        });
        // The worker uses m_loader alone: while the state is loading, requests on this thread only
        // touch the queue.
        QPluginLoader* loader = &m_loader;
        watcher->setFuture(QtConcurrent::run([loader] { return !loader->fileName().isEmpty() && loader->load(); }));
    }

    void loaded(bool ok)
    {
        // Tested first because the worker skips load() for an empty path: ok is false then too,
        // but the loader would have no reason to report.
        if (m_loader.fileName().isEmpty()) {
            m_error = QStringLiteral("video frame plugin %1 not found").arg(kPluginFile);
        } else if (!ok) {
            m_error = QStringLiteral("cannot load video frame plugin %1: %2")
                          .arg(m_loader.fileName(), m_loader.errorString());
        } else if (QObject* root = m_loader.instance()) {
            // The root object is created here and not on the worker, so it belongs to the
            // requesting thread. The cast goes by the interface id; a library with another id
            // gives null and ends in failed.
            m_real = qobject_cast<VideoFrameExtractor*>(root);
            if (m_real)
                endWithTheApplication(root);
            else
                m_error = QStringLiteral("%1 is not a video frame plugin").arg(m_loader.fileName());
        } else {
            m_error = QStringLiteral("cannot load video frame plugin %1: %2")
                          .arg(m_loader.fileName(), m_loader.errorString());
        }
        // Must change before the replay below, since extractFrame goes by it: still at loading, it
        // would put each request back in the queue.
        m_state = m_real ? State::ready : State::failed;
        chatLog(m_real ? QStringLiteral("Loaded ") + m_loader.fileName() : m_error);
        const QList<Waiting> waiting = std::exchange(m_waiting, {});
        for (const Waiting& w : waiting)
            extractFrame(w.file, w.atMs, w.done);
    }

    // The plugin's workers are joined while the application still stands;
    // the library's own clean-up comes after it, at the process's end.
    static void endWithTheApplication(QObject* root)
    {
        // Static because a post routine is a plain function and can capture nothing. If the root
        // has been deleted earlier, the QPointer is null and the delete does nothing.
        static QPointer<QObject> plugin;
        plugin = root;
        qAddPostRoutine([] { delete plugin.data(); });
    }

    QPluginLoader m_loader;
    State m_state = State::idle;
    // Not owned here. It points into the plugin's root object, which the post routine deletes, so
    // it must not be used once the application object has gone.
    VideoFrameExtractor* m_real = nullptr;
    QString m_error;
    QList<Waiting> m_waiting;
};

} // namespace

std::shared_ptr<VideoFrameExtractor> systemVideoFrameExtractor()
{
    // The first call looks for the plugin's path but does not load it; that waits for the first
    // extractFrame.
    static const std::shared_ptr<VideoFrameExtractor> instance = std::make_shared<PluginFrameExtractor>(findPluginFile(
        kPluginFile, { QStringLiteral(ZELK_VIDEO_PLUGIN_INSTALL_DIR), QStringLiteral(ZELK_VIDEO_PLUGIN_BUILD_DIR) }));
    return instance;
}
