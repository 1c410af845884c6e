/*
 * Connects the QML text area to the rules in the Composer namespace. Pastes and drops leave as
 * signals, one for each media file or one for a picture. Text goes both ways through m_sync:
 * viewEdited() records what the area sent out, and textToPush() uses that record to tell a late
 * echo from a change made elsewhere.
 */
#include "ComposerFieldController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

ComposerFieldController::ComposerFieldController(QObject* parent)
    : QObject(parent)
{
}

ComposerFieldController::Key ComposerFieldController::keyAction(int key, int modifiers) const
{
    switch (Composer::keyAction(key, Qt::KeyboardModifiers(modifiers))) {
    case Composer::KeyAction::submit:
        return KeySubmit;
    case Composer::KeyAction::newline:
        return KeyNewline;
    case Composer::KeyAction::focusNext:
        return KeyFocusNext;
    case Composer::KeyAction::focusPrevious:
        return KeyFocusPrevious;
    case Composer::KeyAction::none:
        break;
    }
    return KeyNone;
}

int ComposerFieldController::composerHeight(qreal lineHeight, qreal usedHeight) const
{
    return Composer::composerHeight(lineHeight, usedHeight);
}

bool ComposerFieldController::pasteClipboard() { return paste(QGuiApplication::clipboard()->mimeData()); }

bool ComposerFieldController::paste(const QMimeData* data)
{
    const Composer::PasteContent content = Composer::classifyPaste(data);
    // Files go first and end the paste; null data yields neither files nor a picture, and so
    // false.
    if (!content.files.isEmpty()) {
        for (const QUrl& file : content.files)
            Q_EMIT fileDropped(file);
        return true;
    }
    if (content.image) {
        Q_EMIT imagePasted(*content.image);
        return true;
    }
    return false;
}

bool ComposerFieldController::hasMediaFiles(const QList<QUrl>& urls) const
{
    return !Composer::mediaFiles(urls).isEmpty();
}

bool ComposerFieldController::dropFiles(const QList<QUrl>& urls)
{
    // Other files in a mixed drop are left out: a PNG with a PDF gives one signal and true.
    const QList<QUrl> files = Composer::mediaFiles(urls);
    for (const QUrl& file : files)
        Q_EMIT fileDropped(file);
    return !files.isEmpty();
}

void ComposerFieldController::viewEdited(const QString& viewText) { Q_EMIT edited(m_sync.edited(viewText)); }

QVariant ComposerFieldController::textToPush(const QString& bindingText, const QString& viewText)
{
    const std::optional<QString> push = m_sync.bindingChanged(bindingText, viewText);
    // An invalid QVariant reaches QML as undefined, which keeps "nothing to push" apart from an
    // empty text that has to clear the area.
    return push ? QVariant(*push) : QVariant();
}
