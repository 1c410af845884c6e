#pragma once

#include "ComposerRules.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QMimeData;

// The rules behind the composer's text area, for ComposerField.qml: keys,
// height, paste, drop and the text binding.
class ComposerFieldController : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    enum Key { KeyNone, KeySubmit, KeyNewline, KeyFocusNext, KeyFocusPrevious };
    Q_ENUM(Key)

    explicit ComposerFieldController(QObject* parent = nullptr);

    Q_INVOKABLE Key keyAction(int key, int modifiers) const;
    Q_INVOKABLE int composerHeight(qreal lineHeight, qreal usedHeight) const;

    // Ctrl+V and Shift+Insert: true when the clipboard's files or picture
    // were handed on; false leaves a plain-text paste to the area.
    Q_INVOKABLE bool pasteClipboard();
    bool paste(const QMimeData* data);

    Q_INVOKABLE bool hasMediaFiles(const QList<QUrl>& urls) const;
    // Hands each media file on; false when there is none (a standard drop).
    Q_INVOKABLE bool dropFiles(const QList<QUrl>& urls);

    // After an edit in the area; reports the text for the binding.
    Q_INVOKABLE void viewEdited(const QString& viewText);
    // After the binding changed: the text to put into the area, or
    // undefined when the area is already there or ahead.
    Q_INVOKABLE QVariant textToPush(const QString& bindingText, const QString& viewText);

    const Composer::TextBindingSync& sync() const { return m_sync; }

Q_SIGNALS:
    void fileDropped(const QUrl& url);
    void imagePasted(const QImage& image);
    void edited(const QString& text);

private:
    Composer::TextBindingSync m_sync;
};
