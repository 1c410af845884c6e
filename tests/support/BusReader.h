#pragma once

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "Slowdown.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// The reader on the accessibility bus (tests/shell/atspi_reader.py) for
// this process: each focus change and each notification that shows, one
// JSON object a line.
class BusReader {
public:
    BusReader(const QString& python, const QString& script)
    {
        m_process.setProgram(python);
        m_process.setArguments({ script, QString::number(QCoreApplication::applicationPid()) });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test that crashes must not leave its reader behind: it holds the
        // test's error output open, and ctest waits for that to close until
        // its time-out.
        const pid_t parent = getpid();
        m_process.setChildProcessModifier([parent] {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
                _exit(127);
        });
    }
    ~BusReader()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000 * kSlowdown))
            m_process.kill();
    }

    // Once the bridge has registered the window.
    bool start()
    {
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        return QTest::qWaitFor(
            [&] {
                m_process.write("ready\n");
                return next(QStringLiteral("ready"), 2000 * kSlowdown).value(QStringLiteral("ready")).toBool();
            },
            20000 * kSlowdown);
    }
    // The next line that carries `key`, the lines before it dropped.
    QJsonObject next(const QString& key, int timeoutMs = 10000 * kSlowdown)
    {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                read();
                while (!m_lines.isEmpty()) {
                    const QJsonObject line = m_lines.takeFirst();
                    if (line.contains(key)) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    // Every line of one kind the reader sends within `ms`.
    QList<QJsonObject> linesWithin(const QString& key, int ms)
    {
        QList<QJsonObject> found;
        QTest::qWait(ms);
        read();
        for (const QJsonObject& line : std::as_const(m_lines)) {
            if (line.contains(key))
                found << line;
        }
        m_lines.clear();
        return found;
    }
    // The names of the objects in them.
    QStringList namesWithin(const QString& key, int ms)
    {
        QStringList names;
        for (const QJsonObject& line : linesWithin(key, ms))
            names << line.value(key).toObject().value(QStringLiteral("name")).toString();
        return names;
    }
    // Every showing object of the application, in tree order.
    QJsonArray dump()
    {
        m_lines.clear();
        m_process.write("dump\n");
        return next(QStringLiteral("dump"), 30000 * kSlowdown).value(QStringLiteral("dump")).toArray();
    }
    // The lines read so far dropped.
    void forget()
    {
        read();
        m_lines.clear();
    }

private:
    void read()
    {
        m_pending += m_process.readAllStandardOutput();
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            const QJsonObject line = QJsonDocument::fromJson(m_pending.left(end)).object();
            m_pending.remove(0, end + 1);
            if (!line.isEmpty())
                m_lines << line;
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_lines;
};
