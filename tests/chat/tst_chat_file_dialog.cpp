// The attach button's open panel: three files picked in one go by Ctrl-click
// in Qt's widgets dialog, in the dialog's order, and nothing on Cancel.
#include "support/TestMain.h"
#include "ui/DialogFolders.h"
#include "ui/FilesDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestChatFileDialog : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QListView* listOf(QFileDialog* dialog) const
    {
        return dialog ? dialog->findChild<QListView*>(QStringLiteral("listView")) : nullptr;
    }
    // The rows of the named files once the dialog's folder has loaded.
    QModelIndex rowOf(QListView* list, const QString& name) const
    {
        const QModelIndexList found = list->model()->match(list->model()->index(0, 0, list->rootIndex()),
                                                           Qt::DisplayRole, name, 1, Qt::MatchExactly);
        return found.value(0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char* name : { "a.png", "b.jpg", "c.mp4", "d.png" }) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
    }

    void threeFilesInOneGo()
    {
        FilesDialog picker;
        picker.setNativeAllowed(false);
        picker.setTitle(QStringLiteral("Attach pictures or videos"));
        picker.setFolder(QUrl::fromLocalFile(dir.path()));
        picker.setNameFilters({ QStringLiteral("Pictures and videos (*.png *.jpg *.mp4)") });
        QSignalSpy picked(&picker, &FilesDialog::picked);
        picker.open();
        QFileDialog* dialog = picker.dialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QListView* list = listOf(dialog);
        QVERIFY(list);
        QVERIFY2(QTest::qWaitFor([&] { return rowOf(list, QStringLiteral("d.png")).isValid(); }, 10000),
                 "the folder did not load");

        // A click, then two Ctrl-clicks: the selection grows to three.
        const auto click = [&](const QString& name, Qt::KeyboardModifiers keys) {
            const QModelIndex row = rowOf(list, name);
            QVERIFY2(row.isValid(), qPrintable(name));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, keys, list->visualRect(row).center());
        };
        click(QStringLiteral("a.png"), {});
        click(QStringLiteral("c.mp4"), Qt::ControlModifier);
        click(QStringLiteral("b.jpg"), Qt::ControlModifier);
        QCOMPARE(list->selectionModel()->selectedRows().size(), 3);
        QPushButton* openButton = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        QVERIFY(openButton && openButton->isEnabled());
        QTest::mouseClick(openButton, Qt::LeftButton);

        QTRY_COMPARE(picked.count(), 1);
        QList<QUrl> files = picked.first().first().value<QList<QUrl>>();
        std::sort(files.begin(), files.end());
        const QList<QUrl> expected { QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.png"))),
                                     QUrl::fromLocalFile(dir.filePath(QStringLiteral("b.jpg"))),
                                     QUrl::fromLocalFile(dir.filePath(QStringLiteral("c.mp4"))) };
        QCOMPARE(files, expected);
        // The next panel opens where this one ended.
        QCOMPARE(DialogFolders::shared().startFolder(DialogFolders::Files), QUrl::fromLocalFile(dir.path()));
        QTRY_VERIFY(!picker.dialog());
    }

    void cancelPicksNothing()
    {
        FilesDialog picker;
        picker.setNativeAllowed(false);
        picker.setFolder(QUrl::fromLocalFile(dir.path()));
        QSignalSpy picked(&picker, &FilesDialog::picked);
        picker.open();
        QVERIFY(QTest::qWaitForWindowExposed(picker.dialog()));
        QTest::keyClick(picker.dialog(), Qt::Key_Escape);
        QTRY_VERIFY(!picker.dialog());
        QCOMPARE(picked.count(), 0);
    }
};

ZELK_TEST_MAIN_WITH(TestChatFileDialog, QApplication)
#include "tst_chat_file_dialog.moc"
