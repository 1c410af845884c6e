#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// Where the file dialogs open: the last folder one of them was left in
// during this run, else the user's Pictures folder for pictures and the
// home folder for anything else; never the folder the client started in.
class DialogFolders final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Kind { Pictures, Files };
    Q_ENUM(Kind)

    static DialogFolders& shared();
    static DialogFolders* create(QQmlEngine*, QJSEngine*);

    Q_INVOKABLE QUrl startFolder(DialogFolders::Kind kind) const;
    // The folder of a chosen file, or the folder itself.
    Q_INVOKABLE void remember(const QUrl& chosen);
    // Tests: back to the first run's state.
    void forget() { m_last.clear(); }

private:
    using QObject::QObject;
    QUrl m_last;
};
