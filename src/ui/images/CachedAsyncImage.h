#pragma once

#include "ImageLoadController.h"

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QMovie;
class QQmlComponent;

// Every remote picture of the client: drawn through the image cache at the
// pixel length its target size asks for, a memory hit in the very first
// frame, else `placeholder` until the picture is loaded. Animated pictures
// play. Drawn by a plain texture node, so any scene graph backend draws it.
class CachedAsyncImage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    // Points; a side that is not a positive finite number asks for the full size.
    Q_PROPERTY(QSizeF targetSize READ targetSize WRITE setTargetSize NOTIFY targetSizeChanged)
    Q_PROPERTY(ContentMode contentMode READ contentMode WRITE setContentMode NOTIFY contentModeChanged)
    Q_PROPERTY(QQmlComponent* placeholder READ placeholder WRITE setPlaceholder NOTIFY placeholderChanged)
    // Rounds the picture's corners itself: clipping to a rounded shape would
    // need a shader.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    // The pixel length asked of the cache; 0 for the full size.
    Q_PROPERTY(qint64 pixels READ pixels NOTIFY statusChanged)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY imageChanged)
    Q_PROPERTY(bool isAnimated READ isAnimated NOTIFY imageChanged)

public:
    enum ContentMode { Fit, Fill };
    Q_ENUM(ContentMode)
    enum Status { Null, Loading, Ready, Failed };
    Q_ENUM(Status)

    explicit CachedAsyncImage(QQuickItem* parent = nullptr);
    ~CachedAsyncImage() override;

    QUrl url() const { return m_url; }
    void setUrl(const QUrl& url);
    QSizeF targetSize() const { return m_targetSize; }
    void setTargetSize(QSizeF size);
    ContentMode contentMode() const { return m_contentMode; }
    void setContentMode(ContentMode mode);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QQmlComponent* placeholder() const { return m_placeholder; }
    void setPlaceholder(QQmlComponent* component);
    Status status() const { return Status(m_controller.status()); }
    qint64 pixels() const { return m_controller.key().pixels.value_or(0); }
    QSize imageSize() const { return m_frame.size(); }
    bool isAnimated() const { return m_movie != nullptr; }

    // The placeholder instance, while one is shown (tests).
    QQuickItem* placeholderItem() const { return m_placeholderItem; }

Q_SIGNALS:
    void urlChanged();
    void targetSizeChanged();
    void contentModeChanged();
    void placeholderChanged();
    void radiusChanged();
    void statusChanged();
    void imageChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

private:
    void refresh();
    void applyImage();
    // update(), with what the next frame reads handed to the render thread.
    void repaint();
    void syncPlaceholder();
    qreal scale() const;

    ImageLoadController m_controller;
    QUrl m_url;
    QSizeF m_targetSize;
    ContentMode m_contentMode = Fill;
    QPointer<QQmlComponent> m_placeholder;
    QPointer<QQuickItem> m_placeholderItem;
    std::unique_ptr<QMovie> m_movie;
    QImage m_frame;
    bool m_frameDirty = false;
    bool m_placeholderQueued = false;
    qreal m_radius = 0;
    // What the texture was last made for, when the corners are rounded.
    QSize m_textureFor;
};
