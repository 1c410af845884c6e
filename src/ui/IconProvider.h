#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

#include <mutex>

// The views' symbol names as images in one colour:
// "image://icon/<symbol>" or "image://icon/<symbol>/<colour>", the colour as
// QML writes it ("#FF6B00", "#80FF6B00" or a named colour), optionally
// followed by "/<weight>", a font weight. Registered on the engine under the
// name "icon".
class IconProvider final : public QQuickImageProvider {
public:
    IconProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // Renders a symbol; an unknown name gives a null image. The symbol set
    // has one weight: a heavier one is drawn by growing the strokes.
    QImage render(const QString& symbol, const QColor& color, QSize size, int weight = QFont::Normal) const;
    bool knows(const QString& symbol) const;

    static constexpr int defaultSize = 16;

private:
    const QString& glyphFamily() const;

    QHash<QString, char32_t> m_glyphs;
    // Added with the first glyph drawn: nothing before the first frame needs it.
    mutable std::once_flag m_fontAdded;
    mutable QString m_glyphFamily;
};
