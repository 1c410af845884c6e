#pragma once

#include <QImage>
#include <QQuickItem>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

class QVideoFrame;

// Video frames as plain images, fitted into the item: the software
// renderer cannot draw a VideoOutput, so the frames come through a sink and
// are converted on the CPU.
class VideoFrameItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVideoSink* videoSink READ videoSink CONSTANT)
    Q_PROPERTY(int frameCount READ frameCount NOTIFY frameCountChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameCountChanged)

public:
    explicit VideoFrameItem(QQuickItem* parent = nullptr);
    ~VideoFrameItem() override;

    QVideoSink* videoSink() const { return m_sink; }
    int frameCount() const { return m_frameCount; }
    QSize frameSize() const { return m_frame.size(); }

Q_SIGNALS:
    void frameCountChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

private:
    void takeFrame(const QVideoFrame& frame);

    QVideoSink* m_sink;
    QImage m_frame;
    bool m_dirty = false;
    int m_frameCount = 0;
};
