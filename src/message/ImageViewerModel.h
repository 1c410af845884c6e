#pragma once

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The full-window image viewer's zoom and pan, and what each gesture does to
// them. The view only feeds gestures in and springs to the values out.
class ImageViewerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A change starts the new image at rest, without animation.
    Q_PROPERTY(QString attachmentId READ attachmentId WRITE setAttachmentId NOTIFY attachmentIdChanged)
    // The whole viewer's size, which bounds the pan.
    Q_PROPERTY(QSizeF viewerSize READ viewerSize WRITE setViewerSize NOTIFY viewerSizeChanged)
    Q_PROPERTY(double scale READ scale NOTIFY stateChanged)
    Q_PROPERTY(double savedScale READ savedScale NOTIFY stateChanged)
    Q_PROPERTY(QPointF offset READ offset NOTIFY stateChanged)
    Q_PROPERTY(QPointF savedOffset READ savedOffset NOTIFY stateChanged)
    Q_PROPERTY(bool isZoomed READ isZoomed NOTIFY stateChanged)
    // How the view moves to the latest values.
    Q_PROPERTY(Motion motion READ motion NOTIFY motionChanged)
    Q_PROPERTY(int wheelPinchPauseMs READ wheelPinchPauseMs CONSTANT)

public:
    enum class Motion { Immediate, Spring, SlowSpring };
    Q_ENUM(Motion)

    enum class Content { Remote, LocalThumbnail, Failure };
    Q_ENUM(Content)

    static constexpr double kMinScale = 1.0;
    static constexpr double kMaxScale = 5.0;
    static constexpr double kDoubleTapScale = 2.5;
    static constexpr double kDragThreshold = 10;
    static constexpr double kPinchThreshold = 0.01;
    // Response in seconds and damping fraction of the two springs.
    static constexpr double kSpringResponse = 0.3;
    static constexpr double kSlowSpringResponse = 0.35;
    static constexpr double kSpringDamping = 0.85;
    // Ctrl+wheel is a pinch: each notch (120 units) zooms by this factor,
    // and the pinch ends this long after the last notch.
    static constexpr double kWheelStep = 1.2;
    static constexpr int kWheelPinchPauseMs = 250;

    explicit ImageViewerModel(QObject* parent = nullptr);

    const QString& attachmentId() const { return m_attachmentId; }
    void setAttachmentId(const QString& id);
    QSizeF viewerSize() const { return m_viewerSize; }
    void setViewerSize(QSizeF size);
    double scale() const { return m_scale; }
    double savedScale() const { return m_savedScale; }
    QPointF offset() const { return m_offset; }
    QPointF savedOffset() const { return m_savedOffset; }
    bool isZoomed() const { return m_scale > kMinScale + 0.01; }
    Motion motion() const { return m_motion; }
    int wheelPinchPauseMs() const { return kWheelPinchPauseMs; }

    // The pan allowed at zoom `s` in a viewer of `size`.
    static QPointF clampedOffset(QPointF offset, double s, QSizeF size);

    // `magnification` is relative to the pinch's start.
    Q_INVOKABLE void pinchChanged(double magnification);
    Q_INVOKABLE void pinchEnded();
    // A wheel turned with Ctrl held, in the wheel's angle units: the same
    // pinch, its magnification the notches so far.
    Q_INVOKABLE void wheelZoomed(double angleDelta);
    // The pause after the last notch: the pinch ends and snaps back.
    Q_INVOKABLE void wheelPinchEnded();
    // `translation` is from the drag's start, in viewer points.
    Q_INVOKABLE void dragChanged(QPointF translation);
    Q_INVOKABLE void dragEnded();
    // `point` in the viewer's own coordinates.
    Q_INVOKABLE void doubleClicked(QPointF point);
    // The dark backdrop: back to rest, never closing.
    Q_INVOKABLE void backdropClicked();
    Q_INVOKABLE void escapePressed();
    Q_INVOKABLE void closeClicked() { Q_EMIT dismissRequested(); }

    // What the image layer shows: the address when it forms one, else the
    // sender's local thumbnail, else the failure view.
    static Content content(const QString& url, bool hasLocalThumbnail);
    // The same for an attachment map, asking the engine's thumbnail provider.
    Q_INVOKABLE ImageViewerModel::Content contentFor(const QVariant& attachment) const;
    Q_INVOKABLE QString localThumbnailSource(const QString& attachmentId) const;

Q_SIGNALS:
    void attachmentIdChanged();
    void viewerSizeChanged();
    // Before the values change, so that the view knows how to move to them.
    void motionChanged();
    void stateChanged();
    void dismissRequested();

private:
    void set(double scale, double savedScale, QPointF offset, QPointF savedOffset, Motion motion);
    void reset(Motion motion);

    QString m_attachmentId;
    QSizeF m_viewerSize;
    double m_scale = kMinScale;
    double m_savedScale = kMinScale;
    QPointF m_offset;
    QPointF m_savedOffset;
    Motion m_motion = Motion::Immediate;
    bool m_pinching = false;
    bool m_wheelPinching = false;
    double m_wheelMagnification = 1;
    bool m_dragging = false;
};
