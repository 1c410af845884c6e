// The accessibility reader's process goes with the test that started it,
// also when that test ends without its destructors (a sanitizer's report, a
// crash): left behind, it kept ctest waiting on the test's output.
#include "support/BusReader.h"
#include "support/TestMain.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

using namespace Qt::StringLiterals;

namespace {

// A process that is gone, or gone but for its entry in the process table.
bool ended(pid_t pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype state = line.lastIndexOf(')') + 2;
    return state < line.size() && line.at(state) == 'Z';
}

} // namespace

class TestBusReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theReaderEndsWithItsTest()
    {
        const QByteArray pidFile = qgetenv("ZELK_READER_PID_FILE");
        if (!pidFile.isEmpty()) {
            // The test that ends as a sanitizer ends it, its reader running.
            BusReader reader(u"/bin/sh"_s, qEnvironmentVariable("ZELK_READER_SCRIPT"));
            _exit(reader.start() ? 66 : 3);
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A reader that answers "ready" and then never ends by itself.
        const QString script = dir.filePath(u"reader.sh"_s);
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("echo $$ > \"$ZELK_READER_PID_FILE\"\nread line\necho '{\"ready\": true}'\nexec sleep 600\n");
        file.close();

        QProcess test;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ZELK_READER_PID_FILE"_s, dir.filePath(u"pid"_s));
        env.insert(u"ZELK_READER_SCRIPT"_s, script);
        test.setProcessEnvironment(env);
        test.setProcessChannelMode(QProcess::ForwardedChannels);
        test.start(QCoreApplication::applicationFilePath(), { u"tst_bus_reader"_s, u"theReaderEndsWithItsTest"_s });
        QVERIFY(test.waitForFinished(60000 * kSlowdown));
        QCOMPARE(test.exitCode(), 66);

        QFile pid(dir.filePath(u"pid"_s));
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const pid_t reader = pid.readAll().trimmed().toInt();
        QVERIFY(reader > 0);
        const auto stop = qScopeGuard([reader] {
            if (!ended(reader))
                kill(reader, SIGKILL);
        });
        QTRY_VERIFY_WITH_TIMEOUT(ended(reader), 5000 * kSlowdown);
    }
};

ZELK_TEST_GUILESS_MAIN(TestBusReader)
#include "tst_bus_reader.moc"
