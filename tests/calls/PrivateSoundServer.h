#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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
        m_server.setProcessEnvironment(env);
        QStringList args { QStringLiteral("-n"),
                           QStringLiteral("--daemonize=no"),
                           QStringLiteral("--exit-idle-time=-1"),
                           QStringLiteral("--disallow-exit"),
                           QStringLiteral("--use-pid-file=no"),
                           QStringLiteral("--system=no"),
                           QStringLiteral("--load=module-native-protocol-unix socket=") + m_socket };
        for (const QString& sink : sinks) {
            QString description = sink;
            description[0] = description[0].toUpper();
            args.append(QStringLiteral("--load=module-null-sink sink_name=%1 sink_properties=device.description=%2")
                            .arg(sink, description));
        }
        m_server.start(pulseaudio, args);
        if (!m_server.waitForStarted(3000) || !QTest::qWaitFor([&] { return QFile::exists(m_socket); }, 5000)) {
            stop();
            return;
        }
        m_running = true;
    }
    ~PrivateSoundServer() { stop(); }

    bool running() const { return m_running; }
    // What PULSE_SERVER takes.
    QByteArray address() const { return QByteArray("unix:") + m_socket.toUtf8(); }

private:
    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(3000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_server;
    bool m_running = false;
};
