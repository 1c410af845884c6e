// The attach button's open panel: three files picked in one go by Ctrl-click
// in Qt's widgets dialog, in the dialog's order, and nothing on Cancel.
#include "support/Slowdown.h"
#include "support/TestMain.h"
#include "ui/DialogFolders.h"
#include "ui/FilesDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using namespace Qt::StringLiterals;

// Drives FilesDialog through Qt's own widgets dialog with synthetic mouse and key input. Each test
// turns the native panel off before opening, waits until the window is exposed, finds the inner
// view by its object name, and ends by waiting until picker.dialog() is null again. The four
// one-byte files made in initTestCase are shared by the picking and the cancelling test, while the
// detail test fills a folder of its own. The folder list loads in the background, so a row is
// looked up through the model once it is there, not assumed.
class TestChatFileDialog : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // The view is found by the object name Qt gives it inside QFileDialog. A null dialog gives
    // null, so the caller's check reports it rather than a crash.
    QListView* listOf(QFileDialog* dialog) const
    {
        return dialog ? dialog->findChild<QListView*>(QStringLiteral("listView")) : nullptr;
    }
    // The rows of the named files once the dialog's folder has loaded.
    QModelIndex rowOf(QListView* list, const QString& name) const
    {
        // The search starts at the first row under the view's root, so just the shown folder is
        // looked through, and it stops at one exact hit. With no hit, value(0) below yields an
        // invalid index, which the waiting code takes as "not loaded yet".
        const QModelIndexList found = list->model()->match(list->model()->index(0, 0, list->rootIndex()),
                                                           Qt::DisplayRole, name, 1, Qt::MatchExactly);
        return found.value(0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Three of the files get picked; d.png stays unpicked, which shows that the selection is
        // not simply the whole folder. Each QFile closes at the end of its round, so the byte is
        // on disk before a dialog lists it.
        for (const char* name : { "a.png", "b.jpg", "c.mp4", "d.png" }) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
    }

    void threeFilesInOneGo()
    {
        FilesDialog picker;
        // A native panel has no Qt child widgets to find or click, so this has to come before
        // open().
        picker.setNativeAllowed(false);
        picker.setTitle(QStringLiteral("Attach pictures or videos"));
        picker.setFolder(QUrl::fromLocalFile(dir.path()));
        picker.setNameFilters({ QStringLiteral("Pictures and videos (*.png *.jpg *.mp4)") });
        QSignalSpy picked(&picker, &FilesDialog::picked);
        picker.open();
        QFileDialog* dialog = picker.dialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog, 5000 * kSlowdown));
        QListView* list = listOf(dialog);
        QVERIFY(list);
        QVERIFY2(QTest::qWaitFor([&] { return rowOf(list, QStringLiteral("d.png")).isValid(); }, 10000 * kSlowdown),
                 "the folder did not load");

        // A click, then two Ctrl-clicks: the selection grows to three.
        const auto click = [&](const QString& name, Qt::KeyboardModifiers keys) {
            // The row is looked up anew for each click, since an index is no lasting handle on a
            // model that may still change. visualRect() is in viewport coordinates, which is why
            // the click goes to the viewport and not to the list.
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
        // Sorting makes this a comparison of which files came, not of the order they were reported
        // in. The clicks went a, c, b, while the expected list is already sorted as a, b, c.
        std::sort(files.begin(), files.end());
        const QList<QUrl> expected { QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.png"))),
                                     QUrl::fromLocalFile(dir.filePath(QStringLiteral("b.jpg"))),
                                     QUrl::fromLocalFile(dir.filePath(QStringLiteral("c.mp4"))) };
        QCOMPARE(files, expected);
        // The next panel opens where this one ended.
        QCOMPARE(DialogFolders::shared().startFolder(DialogFolders::Files), QUrl::fromLocalFile(dir.path()));
        QTRY_VERIFY(!picker.dialog());
    }

    // At its first size every detail column shows its whole text: a picture's
    // size in KiB, its type, its date, beside its name.
    void theDetailsShowWhole()
    {
        // A folder of its own holds exactly one file, which the row count in the loading check
        // below depends on.
        QTemporaryDir folder;
        QFile picture(folder.filePath(QStringLiteral("a holiday picture from the beach.png")));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        // 331,264 bytes are 323.5 KiB, so the size column has a fraction to show. The close that
        // follows flushes the bytes before the dialog reads the size.
        picture.write(QByteArray(331'264, 'x'));
        picture.close();
        FilesDialog picker;
        picker.setNativeAllowed(false);
        picker.setFolder(QUrl::fromLocalFile(folder.path()));
        picker.open();
        QFileDialog* dialog = picker.dialog();
        QVERIFY(dialog);
        dialog->setViewMode(QFileDialog::Detail);
        QVERIFY(QTest::qWaitForWindowExposed(dialog, 5000 * kSlowdown));
        auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(details && details->isVisible());
        // A row can be listed before its details are known, so the row alone is not enough: the
        // size column must also have its text, or the widths would be measured against empty
        // cells.
        const auto loaded = [&] {
            const QModelIndex root = details->rootIndex();
            return details->model()->rowCount(root) == 1
                && details->model()->index(0, 1, root).data().toString().contains(u"KiB");
        };
        QVERIFY2(QTest::qWaitFor(loaded, 10000 * kSlowdown), "the folder did not load");
        QHeaderView* header = details->header();
        // Public on the base class only.
        const auto wanted
            = [view = static_cast<QAbstractItemView*>(details)](int column) { return view->sizeHintForColumn(column); };
        // The columns may be widened a little after the data arrives, so the size column is waited
        // for; the loop then checks all four at once.
        QTRY_VERIFY(header->sectionSize(1) >= wanted(1));
        const QModelIndex row = details->model()->index(0, 0, details->rootIndex());
        for (int column = 0; column < 4; ++column) {
            const QString text = row.siblingAtColumn(column).data().toString();
            QVERIFY2(!text.isEmpty(), qPrintable(QString::number(column)));
            // Its text and the view's margins fit the column.
            QVERIFY2(header->sectionSize(column) >= wanted(column),
                     qPrintable(u"%1: %2 < %3"_s.arg(text).arg(header->sectionSize(column)).arg(wanted(column))));
        }
        // And all four sit in the view, with no sideways scrolling to reach one.
        QVERIFY2(header->length() <= details->viewport()->width(),
                 qPrintable(u"%1 > %2"_s.arg(header->length()).arg(details->viewport()->width())));
        const QString shots = QStringLiteral(ZELK_SCREENSHOT_DIR);
        // Saving an image does not create missing folders, so the path is made first.
        QDir().mkpath(shots);
        QVERIFY(dialog->grab().save(shots + u"/file_dialog_details.png"_s));
        dialog->reject();
        QTRY_VERIFY(!picker.dialog());
    }

    void cancelPicksNothing()
    {
        FilesDialog picker;
        picker.setNativeAllowed(false);
        picker.setFolder(QUrl::fromLocalFile(dir.path()));
        QSignalSpy picked(&picker, &FilesDialog::picked);
        picker.open();
        QVERIFY(QTest::qWaitForWindowExposed(picker.dialog(), 5000 * kSlowdown));
        // The count is read after the dialog has gone, so a signal sent while closing would be
        // caught too. Cancel must send no signal at all, not one with an empty list.
        QTest::keyClick(picker.dialog(), Qt::Key_Escape);
        QTRY_VERIFY(!picker.dialog());
        QCOMPARE(picked.count(), 0);
    }
};

// QFileDialog is a widget, so the run needs a QApplication; a plain QGuiApplication cannot host
// widgets.
ZELK_TEST_MAIN_WITH(TestChatFileDialog, QApplication)
#include "tst_chat_file_dialog.moc"
