#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QFileDialog;

// An open panel: Qt's widgets file dialog (the desktop's own dialog where
// its platform theme offers one), a window of its own made for each open and
// gone when it closes. For the attach button, Ctrl- and Shift-click grow the
// selection on any desktop, which Qt Quick's own dialog does not; for a
// photo, one file. Qt Quick's dialog also keeps what it draws with the window
// it opened over until the window goes, and can crash when either goes.
// Needs a QApplication.
class FilesDialog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY nameFiltersChanged)
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    // Several files at a time (the default), or one.
    Q_PROPERTY(bool multiple READ multiple WRITE setMultiple NOTIFY multipleChanged)

public:
    explicit FilesDialog(QObject* parent = nullptr);
    ~FilesDialog() override;

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QStringList nameFilters() const { return m_nameFilters; }
    void setNameFilters(const QStringList& filters);
    QUrl folder() const { return m_folder; }
    void setFolder(const QUrl& folder);
    bool multiple() const { return m_multiple; }
    void setMultiple(bool multiple);

    // Shows it over the window that has the focus, modal to that window.
    Q_INVOKABLE void open();
    // The dialog while it is open, else null (tests pick through it).
    QFileDialog* dialog() const;
    // Tests: Qt's own dialog whatever the desktop offers.
    void setNativeAllowed(bool allowed) { m_nativeAllowed = allowed; }

Q_SIGNALS:
    // The chosen files in the dialog's order, whose folder the next panel
    // opens on; not sent when cancelled.
    void picked(const QList<QUrl>& files);
    void titleChanged();
    void nameFiltersChanged();
    void folderChanged();
    void multipleChanged();

private:
    QString m_title;
    QStringList m_nameFilters;
    QUrl m_folder;
    QPointer<QObject> m_dialog;
    bool m_nativeAllowed = true;
    bool m_multiple = true;
};
