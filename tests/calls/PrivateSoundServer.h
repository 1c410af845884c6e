#pragma once

#include "support/Slowdown.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>

#include <csignal>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A pulseaudio of the test's own with null sinks, so that sound plays and
// device lists fill on a machine without one. `running()` is false when
// pulseaudio is missing or did not come up; the caller skips then.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(const QStringList& sinks = { QStringLiteral("alpha") })
    {
        const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (pulseaudio.isEmpty() || !m_dir.isValid())
            return;
        m_socket = m_dir.filePath(QStringLiteral("native"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
        env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.path());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        // Off the session bus: a second server on one bus (a test's child
        // starting its own beside the test's) quits at once, as its D-Bus
        // name is taken.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        m_server.setProcessEnvironment(env);
        m_program = pulseaudio;
        m_args = { QStringLiteral("-n"),
                   QStringLiteral("--daemonize=no"),
                   QStringLiteral("--exit-idle-time=-1"),
                   QStringLiteral("--disallow-exit"),
                   QStringLiteral("--use-pid-file=no"),
                   QStringLiteral("--system=no"),
                   QStringLiteral("--log-target=file:") + m_dir.filePath(QStringLiteral("log")),
                   QStringLiteral("--load=module-native-protocol-unix socket=") + m_socket };
        for (const QString& sink : sinks) {
            QString description = sink;
            description[0] = description[0].toUpper();
            m_args.append(QStringLiteral("--load=module-null-sink sink_name=%1 sink_properties=device.description=%2")
                              .arg(sink, description));
        }
        start();
    }
    ~PrivateSoundServer() { stop(); }

    bool running() const { return m_running; }
    // What PULSE_SERVER takes.
    QByteArray address() const { return QByteArray("unix:") + m_socket.toUtf8(); }

    // The server going away under its clients, and coming back at the same
    // address, as a desktop's does.
    void stop()
    {
        resume();
        release();
        m_running = false;
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(3000 * kSlowdown)) {
            m_server.kill();
            m_server.waitForFinished();
        }
        QFile::remove(m_socket);
    }
    // Gone, with its socket still listening, as a desktop's service manager
    // keeps it for the next start: a client connects and hears nothing.
    void stopKeepingTheSocket()
    {
        stop();
        m_held = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_socket);
        memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof address.sun_path - 1));
        if (::bind(m_held, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_held, 64) != 0)
            qFatal("the sound server's socket could not be held");
    }
    // Stopped (SIGSTOP), not gone: its socket takes connections and nothing
    // answers them, nor the streams it has, until it is resumed.
    void pause()
    {
        if (m_server.state() == QProcess::Running)
            ::kill(pid_t(m_server.processId()), SIGSTOP);
        m_paused = true;
    }
    void resume()
    {
        if (m_paused && m_server.state() == QProcess::Running)
            ::kill(pid_t(m_server.processId()), SIGCONT);
        m_paused = false;
    }
    bool start()
    {
        if (m_program.isEmpty())
            return false;
        release();
        m_server.start(m_program, m_args);
        // Generous: on a loaded machine, or beside a sanitizer run, the
        // server takes seconds to load its modules; a ready one returns at once.
        if (!m_server.waitForStarted(10000 * kSlowdown)
            || !QTest::qWaitFor([&] { return QFile::exists(m_socket); }, 20000 * kSlowdown)) {
            stop();
            QFile log(m_dir.filePath(QStringLiteral("log")));
            qInfo("pulseaudio did not come up: %s",
                  log.open(QIODevice::ReadOnly) ? log.readAll().constData() : "no log");
            return false;
        }
        m_running = true;
        return true;
    }

private:
    void release()
    {
        if (m_held < 0)
            return;
        ::close(std::exchange(m_held, -1));
        QFile::remove(m_socket);
    }

    QTemporaryDir m_dir;
    int m_held = -1;
    QString m_socket;
    QProcess m_server;
    QString m_program;
    QStringList m_args;
    bool m_running = false;
    bool m_paused = false;
};

// Until `answer` (a question put to pactl) holds. Each question starts a
// program, which in the thread-sanitized build copies the whole test
// process: put a few times a second, not every 50 ms as QTRY would.
// When it never holds, the log says whose streams the server had then.
template <typename Answer> bool untilSoundServerSays(Answer answer, int timeoutMs)
{
    constexpr int kAskEveryMs = 300;
    QDeadlineTimer deadline(timeoutMs);
    while (!answer()) {
        if (deadline.hasExpired()) {
            for (const char* kind : { "sink-inputs", "source-outputs" }) {
                QProcess pactl;
                pactl.start(QStringLiteral("pactl"), { QStringLiteral("list"), QString::fromLatin1(kind) });
                const bool answered = pactl.waitForFinished(10000 * kSlowdown) && pactl.exitCode() == 0;
                QByteArray seen;
                for (const QByteArray& line : pactl.readAllStandardOutput().split('\n'))
                    if (line.contains("#") || line.contains("Corked:") || line.contains("application.name")
                        || line.contains("application.process.binary"))
                        seen += line.trimmed() + "; ";
                qWarning("the sound server's %s: %s", kind, answered ? seen.constData() : "no answer");
            }
            return false;
        }
        QTest::qWait(int(std::min<qint64>(kAskEveryMs, std::max<qint64>(1, deadline.remainingTime()))));
    }
    return true;
}

// Streams playing into the sound server PULSE_SERVER names (a stopped
// player keeps its stream, corked), or -1 when it does not answer.
inline int playingSoundStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("sink-inputs") });
    if (!pactl.waitForFinished(10000 * kSlowdown) || pactl.exitCode() != 0)
        return -1;
    return int(pactl.readAllStandardOutput().count("Corked: no"));
}
