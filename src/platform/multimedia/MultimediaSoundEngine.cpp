#include "platform/SoundEngine.h"
#include "platform/ThreadHandover.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Channel threads that run, from their start to their end.
std::atomic<int> liveChannelThreads = 0;

// The error hook of one channel, closed when the channel goes: a player's
// error may come on its thread at any time, and never reaches a channel
// that is gone.
class ErrorRelay {
public:
    explicit ErrorRelay(std::function<void(const QString&)> onError)
        : m_onError(std::move(onError))
    {
    }
    void report(const QString& text)
    {
        std::lock_guard lock(m_lock);
        if (m_onError)
            m_onError(text);
    }
    void close()
    {
        std::lock_guard lock(m_lock);
        m_onError = nullptr;
    }

private:
    std::mutex m_lock;
    std::function<void(const QString&)> m_onError;
};

// The player and its output.
class PlayerHost {
public:
    PlayerHost(const QString& path, const std::shared_ptr<ErrorRelay>& relay)
    {
        m_player.setAudioOutput(&m_output);
        QObject::connect(&m_player, &QMediaPlayer::errorOccurred, &m_player,
                         [relay](QMediaPlayer::Error, const QString& text) { relay->report(text); });
        // ":/x" is "qrc:/x" to the player.
        m_player.setSource(path.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + path)
                                                             : QUrl::fromLocalFile(path));
    }
    QMediaPlayer& player() { return m_player; }

    // Qt's GStreamer player leaves its decoder's pad handlers pointing at
    // itself, and its pipeline can outlive it (a state change still being
    // finished on a GStreamer thread holds it): the last release then calls
    // into the freed player. Emptied first, the player takes the decoder out
    // of the pipeline while it is whole. Going straight to no source sets the
    // pipeline to NULL at once, as its destructor would, so a dead sound
    // server's stream is never asked to start or pause here.
    ~PlayerHost()
    {
        QObject::disconnect(&m_player, &QMediaPlayer::errorOccurred, nullptr, nullptr);
        m_player.setSource(QUrl());
    }
    PlayerHost(const PlayerHost&) = delete;
    PlayerHost& operator=(const PlayerHost&) = delete;

private:
    QAudioOutput m_output; // the default device
    QMediaPlayer m_player;
};

// A channel's player, on the channel's own thread, where it is made,
// driven and torn down, so the caller never waits on GStreamer.
//
// A player that was stopped and is played again after the sound server went
// away has pulsesink start its stream on the dead connection from its
// streaming thread, which then hangs for good with the server's main loop
// lock held (and every later pulsesink of the process with it, as that lock
// is shared). So a stopped channel keeps no player: the next play makes a
// new one, whose opening fails plainly with the error. A channel that goes
// (after its error, mostly) is torn down a while later, once a streaming
// thread that is failing has finished posting.
class ChannelHome final : public QObject {
public:
    static constexpr int kTeardownSettleMs = 1000;

    ChannelHome(QString path, std::shared_ptr<ErrorRelay> relay)
        : m_path(std::move(path))
        , m_relay(std::move(relay))
    {
    }

    void setLoopsForever()
    {
        m_loops = true;
        if (m_host)
            m_host->player().setLoops(QMediaPlayer::Infinite);
    }
    void setPosition(qint64 ms)
    {
        m_position = ms;
        if (m_host)
            m_host->player().setPosition(ms);
    }
    void play()
    {
        if (!m_host) {
            m_host = std::make_unique<PlayerHost>(m_path, m_relay);
            if (m_loops)
                m_host->player().setLoops(QMediaPlayer::Infinite);
            if (m_position)
                m_host->player().setPosition(m_position);
        }
        m_host->player().play();
    }
    void stop() { m_host.reset(); }
    void end(QThread* thread)
    {
        QTimer::singleShot(kTeardownSettleMs, this, [this, thread] {
            delete this;
            thread->quit();
        });
    }

private:
    QString m_path;
    std::shared_ptr<ErrorRelay> m_relay;
    std::unique_ptr<PlayerHost> m_host;
    bool m_loops = false;
    qint64 m_position = 0;
};

class ThreadedChannel final : public SoundChannel {
public:
    ThreadedChannel(const QString& path, std::function<void(const QString&)> onError)
        : m_relay(std::make_shared<ErrorRelay>(std::move(onError)))
        , m_thread(new QThread)
        , m_home(new ChannelHome(path, m_relay))
    {
        m_thread->setObjectName(QStringLiteral("zelk-sound"));
        m_home->moveToThread(m_thread);
        // A thread whose teardown never ends is never deleted.
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        QObject::connect(
            m_thread, &QThread::finished, m_thread, [] { --liveChannelThreads; }, Qt::DirectConnection);
        ++liveChannelThreads;
        m_thread->start();
    }
    ~ThreadedChannel() override
    {
        m_relay->close();
        post([thread = m_thread](ChannelHome& home) { home.end(thread); });
    }

    void setLoopsForever() override
    {
        post([](ChannelHome& home) { home.setLoopsForever(); });
    }
    void setPosition(qint64 ms) override
    {
        post([ms](ChannelHome& home) { home.setPosition(ms); });
    }
    void play() override
    {
        post([](ChannelHome& home) { home.play(); });
    }
    void stop() override
    {
        post([](ChannelHome& home) { home.stop(); });
    }

private:
    template <class F> void post(F f)
    {
        ChannelHome* home = m_home;
        ThreadHandover::postQueued(home, [home, f = std::move(f)] { f(*home); });
    }

    std::shared_ptr<ErrorRelay> m_relay;
    QThread* m_thread;
    ChannelHome* m_home;
};

} // namespace

class MultimediaSoundEngine final : public QObject, public SoundEngine {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ZelkSoundEngine_iid)
    Q_INTERFACES(SoundEngine)

public:
    // Qt Multimedia's backend starts GStreamer on the thread of the first
    // player; started here first, that start finds it done. Its device list
    // is made here too, on a thread that lives as long as the process, so
    // that it never belongs to a channel's thread that has ended.
    void start() override
    {
        gst_init(nullptr, nullptr);
        static QThread* devices = [] {
            auto* thread = new QThread;
            thread->setObjectName(QStringLiteral("zelk-sound-devices"));
            thread->start();
            return thread;
        }();
        auto* context = new QObject;
        context->moveToThread(devices);
        // Waited for under a lock of ours, which the race checker sees, in
        // the place of a blocking call's semaphore, which it does not.
        std::mutex lock;
        std::condition_variable doneChanged;
        bool done = false;
        ThreadHandover::postQueued(context, [context, &lock, &doneChanged, &done] {
            QMediaDevices::defaultAudioOutput();
            delete context;
            const std::lock_guard<std::mutex> held(lock);
            done = true;
            doneChanged.notify_one();
        });
        std::unique_lock<std::mutex> held(lock);
        doneChanged.wait(held, [&done] { return done; });
    }

    std::unique_ptr<SoundChannel> open(const QString& path, std::function<void(const QString&)> onError) override
    {
        return std::make_unique<ThreadedChannel>(path, std::move(onError));
    }

    int liveChannels() const override { return liveChannelThreads; }
};

#include "MultimediaSoundEngine.moc"
