// The file dialogs' first folder in a home of the test's own: Pictures for
// pictures when it is there, else home; then the last folder chosen.
#include "support/TestMain.h"
#include "ui/DialogFolders.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestDialogFolders : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    QByteArray previousHome;
    QByteArray previousPictures;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        previousHome = qgetenv("HOME");
        previousPictures = qgetenv("XDG_PICTURES_DIR");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
        qunsetenv("XDG_PICTURES_DIR");
    }
    void cleanupTestCase()
    {
        qputenv("HOME", previousHome);
        if (!previousPictures.isNull())
            qputenv("XDG_PICTURES_DIR", previousPictures);
    }
    void init() { DialogFolders::shared().forget(); }

    void startsInPicturesOrHome()
    {
        DialogFolders& folders = DialogFolders::shared();
        const QUrl homeUrl = QUrl::fromLocalFile(QDir::homePath());
        QCOMPARE(QDir::homePath(), QDir(home.path()).absolutePath());
        // No Pictures folder yet: home, never the working folder.
        QCOMPARE(folders.startFolder(DialogFolders::Kind::Pictures), homeUrl);
        QCOMPARE(folders.startFolder(DialogFolders::Kind::Files), homeUrl);

        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QVERIFY(pictures.startsWith(home.path()));
        QVERIFY(QDir().mkpath(pictures));
        QCOMPARE(folders.startFolder(DialogFolders::Kind::Pictures), QUrl::fromLocalFile(pictures));
        QCOMPARE(folders.startFolder(DialogFolders::Kind::Files), homeUrl);
    }

    void remembersTheLastFolderOfTheRun()
    {
        DialogFolders& folders = DialogFolders::shared();
        const QString trip = home.filePath(QStringLiteral("trip"));
        QVERIFY(QDir().mkpath(trip));
        folders.remember(QUrl::fromLocalFile(trip + QStringLiteral("/beach.png")));
        QCOMPARE(folders.startFolder(DialogFolders::Kind::Pictures), QUrl::fromLocalFile(trip));
        QCOMPARE(folders.startFolder(DialogFolders::Kind::Files), QUrl::fromLocalFile(trip));
        // A folder that went away since is not offered.
        QVERIFY(QDir(trip).removeRecursively());
        QCOMPARE(folders.startFolder(DialogFolders::Kind::Files), QUrl::fromLocalFile(QDir::homePath()));
        // Not a file of this machine: nothing to remember.
        folders.remember(QUrl(QStringLiteral("https://example.test/a.png")));
        QCOMPARE(folders.startFolder(DialogFolders::Kind::Files), QUrl::fromLocalFile(QDir::homePath()));
    }
};

ZELK_TEST_GUILESS_MAIN(TestDialogFolders)
#include "tst_dialog_folders.moc"
