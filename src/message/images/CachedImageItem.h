/*
 * Declares a QML item that shows a cached picture by address. Its properties split in two groups:
 * source, target size, mask and corner fraction describe what to request, while the fill mode only
 * affects painting. Nothing is requested until QML has completed the item, and from then on each
 * change in the first group reloads.
 */
#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// Draws the picture at `source` once the image cache has it; while it has
// not (or never will), `hasImage` stays false and the caller shows its
// placeholder. Painted, so it draws alike under every renderer.
class CachedImageItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal targetSize READ targetSize WRITE setTargetSize NOTIFY targetSizeChanged)
    Q_PROPERTY(FillMode fillMode READ fillMode WRITE setFillMode NOTIFY fillModeChanged)
    Q_PROPERTY(Mask mask READ mask WRITE setMask NOTIFY maskChanged)
    Q_PROPERTY(qreal cornerFraction READ cornerFraction WRITE setCornerFraction NOTIFY cornerFractionChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY hasImageChanged)

public:
    // Fill covers the item and crops the overhang; Fit shows the whole picture and may leave bars.
    enum FillMode { Fill, Fit };
    Q_ENUM(FillMode)
    enum Mask { None, Circle, RoundedSquare };
    Q_ENUM(Mask)

    explicit CachedImageItem(QQuickItem* parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString& source);
    // Used to choose the decoded size only; the drawn size follows the item's own bounds. Zero or
    // less asks for no scaling.
    qreal targetSize() const { return m_targetSize; }
    void setTargetSize(qreal size);
    FillMode fillMode() const { return m_fillMode; }
    void setFillMode(FillMode mode);
    Mask mask() const { return m_mask; }
    void setMask(Mask mask);
    qreal cornerFraction() const { return m_cornerFraction; }
    void setCornerFraction(qreal fraction);
    bool hasImage() const { return !m_image.isNull(); }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sourceChanged();
    void targetSizeChanged();
    void fillModeChanged();
    void maskChanged();
    void cornerFractionChanged();
    void hasImageChanged();

protected:
    void componentComplete() override;

private:
    void reload();
    void setImage(const QImage& image);

    QString m_source;
    qreal m_targetSize = 0;
    FillMode m_fillMode = Fill;
    Mask m_mask = None;
    qreal m_cornerFraction = 0;
    // Key of the latest request, empty when the source cannot be fetched. Answers under another
    // key are ignored.
    QString m_key;
    QImage m_image;
    // The connection to the cache's loaded signal, live only while an answer is awaited.
    QMetaObject::Connection m_waiting;
};
