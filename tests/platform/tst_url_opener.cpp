// Which addresses go to the desktop's opener, and that a refusal's log line
// names the scheme and never the address.
#include "support/LogCapture.h"

#include "platform/UrlOpener.h"
#include "support/TestMain.h"

#include <QTest>

class TestUrlOpener : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyWebAddressesWithAHostOpen_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("logged");
        QTest::newRow("https") << "https://pay.example.com/c/abc?token=s3cret" << true << "";
        QTest::newRow("http") << "http://127.0.0.1:8080/billing/checkout/abc" << true << "";
        QTest::newRow("upper-case scheme") << "HTTPS://pay.example.com/c/abc" << true << "";
        QTest::newRow("file") << "file:///etc/passwd?token=s3cret" << false << "\"file\"";
        QTest::newRow("javascript") << "javascript:alert('s3cret')" << false << "\"javascript\"";
        QTest::newRow("own scheme") << "zelk://channel/s3cret" << false << "\"zelk\"";
        QTest::newRow("relative") << "/billing/checkout/s3cret" << false << "without a scheme";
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
        QCOMPARE(opener.opened.size(), 1);
    }
};

ZELK_TEST_GUILESS_MAIN(TestUrlOpener)
#include "tst_url_opener.moc"
