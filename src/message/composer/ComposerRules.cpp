/*
 * Decides what counts as media, how tall the composer is, what a key does and what a paste holds,
 * as functions of their arguments alone. TextBindingSync is the part with state: it remembers the
 * texts the area sent out until the binding catches up or brings a text of its own.
 */
#include "ComposerRules.h"

#include <QFileInfo>
#include <QMimeData>

#include <cmath>

namespace Composer {

const QSet<QString>& mediaFileExtensions()
{
    static const QSet<QString> extensions {
        QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif"),
        QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("mp4"), QStringLiteral("mov"),
        QStringLiteral("m4v"),  QStringLiteral("avi"),
    };
    return extensions;
}

bool isMediaFile(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    // Only the last suffix counts, in any case: IMG.PNG passes, photo.png.zip does not.
    return mediaFileExtensions().contains(QFileInfo(url.toLocalFile()).suffix().toLower());
}

QList<QUrl> mediaFiles(const QList<QUrl>& urls)
{
    QList<QUrl> files;
    for (const QUrl& url : urls) {
        if (isMediaFile(url))
            files.append(url);
    }
    return files;
}

int composerHeight(qreal lineHeight, qreal usedHeight)
{
    // With a line height of 20, a used height of 5 still gets one full line of 20, and anything
    // above kMaxLines * 20 is capped. Rounding up keeps a fraction from being cut off.
    const qreal insets = 2 * kTextInset;
    return int(
        std::ceil(std::min(insets + kMaxLines * lineHeight, std::max(insets + lineHeight, insets + usedHeight))));
}

KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers)
{
    // Qt can report Shift+Tab as either key. This test must precede the plain Tab one, which would
    // also match.
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && modifiers.testFlag(Qt::ShiftModifier)))
        return KeyAction::focusPrevious;
    if (key == Qt::Key_Tab)
        return KeyAction::focusNext;
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return KeyAction::none;
    // Modifiers other than Shift are not looked at, so Ctrl+Return submits too.
    return modifiers.testFlag(Qt::ShiftModifier) ? KeyAction::newline : KeyAction::submit;
}

PasteContent classifyPaste(const QMimeData* data)
{
    PasteContent content;
    if (!data)
        return content;
    if (data->hasUrls())
        content.files = mediaFiles(data->urls());
    // URLs without a media file among them leave the list empty, so a picture in the same data is
    // still taken.
    if (content.files.isEmpty() && data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull())
            content.image = image;
    }
    return content;
}

const QString& TextBindingSync::edited(const QString& viewText) { return *m_pushed.insert(viewText); }

std::optional<QString> TextBindingSync::bindingChanged(const QString& bindingText, const QString& viewText)
{
    if (bindingText == viewText) {
        m_pushed.clear();
        return std::nullopt;
    }
    // After typing "a" and "ab" both are recorded. A binding that still says "a" is a late echo
    // and must not overwrite "ab"; once it says "ab" the record is cleared, and a later "a" is
    // pushed as a real change.
    if (m_pushed.contains(bindingText))
        return std::nullopt;
    m_pushed.clear();
    return bindingText;
}

} // namespace Composer
