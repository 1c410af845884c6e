#pragma once

#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

class QMimeData;

namespace Composer {

// Lower-case extensions of the pictures and videos the composer takes as files.
const QSet<QString>& mediaFileExtensions();
// Only local files count; any other address is never a file.
bool isMediaFile(const QUrl& url);
// The media files among `urls`, in their order.
QList<QUrl> mediaFiles(const QList<QUrl>& urls);

inline constexpr qreal kTextInset = 3;
inline constexpr int kMaxLines = 5;
// The field's height: one line when empty, growing with the laid-out text,
// at most kMaxLines, beyond which the text scrolls.
int composerHeight(qreal lineHeight, qreal usedHeight);

enum class KeyAction { none, submit, newline, focusNext, focusPrevious };
// Return or keypad Enter: a line break with Shift, else a submit whatever
// else is held. Tab and Shift+Tab move the focus on, so that the keyboard
// can leave the field and no tab character enters a message. Every other
// key is the text area's.
KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers);

// What a paste holds, in the order it is looked at: media files, else a
// picture, else text for the text area.
struct PasteContent {
    QList<QUrl> files;
    std::optional<QImage> image;
};
PasteContent classifyPaste(const QMimeData* data);

// Keeps the text area and the text it is bound to in step: what the area
// reported itself is never pushed back into it, however late the binding
// catches up.
class TextBindingSync {
public:
    // After an edit in the area: the text to write into the binding.
    const QString& edited(const QString& viewText);
    // After the binding changed: the text to put into the area, or none when
    // the area already shows it or is ahead of it.
    std::optional<QString> bindingChanged(const QString& bindingText, const QString& viewText);

    const QSet<QString>& pushedValues() const { return m_pushed; }

private:
    QSet<QString> m_pushed;
};

// A selection bound kept inside a text of `length` units.
inline int clampToLength(int position, int length) { return std::clamp(position, 0, length); }

} // namespace Composer
