// Which addresses go to the desktop's opener, and that a refusal's log line
// names the scheme and never the address.
#include "support/LogCapture.h"

#include "platform/UrlOpener.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestUrlOpener : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Most refused addresses carry the marker s3cret where a private part would sit, so the test
    // can search the log line for it. The logged column is a fragment the line must contain and is
    // not read for rows that open.
    void onlyWebAddressesWithAHostOpen_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("logged");
        QTest::newRow("https") << "https://pay.example.com/c/abc?token=s3cret" << true << "";
        QTest::newRow("http") << "http://127.0.0.1:8080/billing/checkout/abc" << true << "";
        // QUrl lower-cases the scheme while parsing, so this one counts as https.
        QTest::newRow("upper-case scheme") << "HTTPS://pay.example.com/c/abc" << true << "";
        QTest::newRow("file") << "file:///etc/passwd?token=s3cret" << false << "\"file\"";
        QTest::newRow("javascript") << "javascript:alert('s3cret')" << false << "\"javascript\"";
        QTest::newRow("own scheme") << "zelk://channel/s3cret" << false << "\"zelk\"";
        QTest::newRow("relative") << "/billing/checkout/s3cret" << false << "without a scheme";
        // A single slash gives a valid scheme and a path but no authority part, so the host is
        // empty.
        QTest::newRow("no host") << "https:/billing/s3cret" << false << "without a host";
        QTest::newRow("empty") << "" << false << "without a scheme";
    }
    void onlyWebAddressesWithAHostOpen()
    {
        QFETCH(QString, address);
        QFETCH(bool, opens);
        QFETCH(QString, logged);
        LogCapture log;
        FakeUrlOpener opener;
        QCOMPARE(opener.open(QUrl(address)), opens);
        // A refused address must not even reach the step that would hand it to the desktop.
        QCOMPARE(opener.opened.size(), opens ? 1 : 0);
        if (opens) {
            QCOMPARE(opener.opened.first(), QUrl(address));
            QVERIFY(log.lines().isEmpty());
            return;
        }
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains(logged), qPrintable(log.lines().first()));
        QVERIFY(!log.lines().first().contains(QStringLiteral("s3cret")));
        QVERIFY(!log.lines().first().contains(QStringLiteral("passwd")));
    }

    void aDesktopThatCannotOpenReportsIt()
    {
        FakeUrlOpener opener;
        opener.succeeds = false;
        QVERIFY(!opener.open(QUrl(QStringLiteral("https://example.com/"))));
        // The address passed the checks and was handed on, so the false result comes from the
        // desktop and not from a refusal.
        QCOMPARE(opener.opened.size(), 1);
    }

    // The desktop's opener starts, then finds no browser: it is said, once
    // it ended, and only then; its messages (which may hold the address)
    // stay out of the log.
    void theDesktopOpenerReportsABrowserThatDidNotOpen_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no browser") << 3;
        QTest::newRow("opened") << 0;
    }
    // Puts a script named xdg-open at the front of PATH. It writes its argument to a file,
    // complains on stderr with the address in it, and ends with the row's exit code.
    void theDesktopOpenerReportsABrowserThatDidNotOpen()
    {
        QFETCH(int, exitCode);
        QTemporaryDir bin;
        const QString asked = bin.filePath(QStringLiteral("asked"));
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // arg() fills only the numbered places, so the shell's own %s survives. printf adds no
        // newline, which lets the recorded argument be compared exactly.
        script.write(
            QStringLiteral("#!/bin/sh\necho \"x-www-browser: not found: $1\" >&2\nprintf %s \"$1\" > '%1'\nexit %2\n")
                .arg(asked)
                .arg(exitCode)
                .toUtf8());
        // Closed before it is run, as Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);

        LogCapture log;
        DesktopUrlOpener opener;
        int failures = 0;
        const QUrl page(QStringLiteral("https://pay.example.com/portal?session=s3cret"));
        // True only says that the opener started; an exit code of 3 is known later and arrives
        // through the callback.
        QVERIFY(opener.open(page, [&] { ++failures; }));
        // Exit code 3 should bring one log line and one callback, hence 2. Exit code 0 brings
        // neither, so only the script's file is awaited.
        QTRY_VERIFY(QFile::exists(asked) && log.lines().size() + failures >= (exitCode ? 2 : 0));
        // Leaves time for a late or repeated report, which the exact counts below would then
        // catch.
        QTest::qWait(200);
        // Restored only now that the script has run, since the lookup of xdg-open depends on it.
        qputenv("PATH", path);
        QFile seen(asked);
        QVERIFY(seen.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(seen.readAll()), page.toString(QUrl::FullyEncoded));
        QCOMPARE(failures, exitCode ? 1 : 0);
        QCOMPARE(log.lines().size(), exitCode ? 1 : 0);
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("s3cret")) && !line.contains(QStringLiteral("not found")),
                     qPrintable(line));
    }
};

ZELK_TEST_GUILESS_MAIN(TestUrlOpener)
#include "tst_url_opener.moc"
