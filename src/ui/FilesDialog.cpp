#include "ui/FilesDialog.h"

#include "model/Log.h"
#include "ui/DialogFolders.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTreeView>
#include <QWindow>

FilesDialog::FilesDialog(QObject* parent)
    : QObject(parent)
{
}

FilesDialog::~FilesDialog()
{
    if (m_dialog)
        m_dialog->deleteLater();
}

void FilesDialog::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void FilesDialog::setNameFilters(const QStringList& filters)
{
    if (m_nameFilters == filters)
        return;
    m_nameFilters = filters;
    Q_EMIT nameFiltersChanged();
}

void FilesDialog::setFolder(const QUrl& folder)
{
    if (m_folder == folder)
        return;
    m_folder = folder;
    Q_EMIT folderChanged();
}

void FilesDialog::setMultiple(bool multiple)
{
    if (m_multiple == multiple)
        return;
    m_multiple = multiple;
    Q_EMIT multipleChanged();
}

QFileDialog* FilesDialog::dialog() const { return qobject_cast<QFileDialog*>(m_dialog.data()); }

void FilesDialog::open()
{
    if (m_dialog)
        return;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        Log::line(QStringLiteral("[Dialogs] The open panel needs a QApplication; none runs"));
        return;
    }
    auto* dialog = new QFileDialog(nullptr, m_title);
    m_dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(m_multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setOption(QFileDialog::DontUseNativeDialog, !m_nativeAllowed);
    // Room for the names, sizes and dates side by side.
    dialog->resize(900, 560);
    // Qt's detail columns are sized for short texts, so a size such as
    // "323.5 KiB" or a type such as "PNG image" was cut: each folder that
    // loads fits them to what it shows.
    auto* files = dialog->findChild<QFileSystemModel*>();
    auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (files && details) {
        connect(files, &QFileSystemModel::directoryLoaded, details, [details] {
            for (int column = 1; column < details->header()->count(); ++column)
                details->resizeColumnToContents(column);
        });
    }
    if (!m_nameFilters.isEmpty())
        dialog->setNameFilters(m_nameFilters);
    if (m_folder.isValid())
        dialog->setDirectoryUrl(m_folder);
    // Over the window it was asked from, which it keeps from input while open.
    if (QWindow* over = QGuiApplication::focusWindow()) {
        dialog->winId();
        if (QWindow* own = dialog->windowHandle())
            own->setTransientParent(over);
        dialog->setWindowModality(Qt::WindowModal);
    }
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        const QList<QUrl> files = dialog->selectedUrls();
        // The next open panel starts where this one ended.
        if (!files.isEmpty())
            DialogFolders::shared().remember(files.first());
        Q_EMIT picked(files);
    });
    dialog->open();
}
