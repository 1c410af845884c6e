#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// One coarse clock for every presence pulse on screen. A scene-graph
// animator asks for a frame at the display's rate, and each frame redraws or
// re-walks the whole window; the rings step together on this clock instead,
// so any number of them costs one frame per step, and nothing ticks while no
// ring is on screen.
class PulseClock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int now READ now NOTIFY nowChanged)

public:
    // Twenty steps a second: a ring grows from 8 to 16 pixels over 1.5 s,
    // under a pixel a step.
    static constexpr int kStepMs = 50;

    explicit PulseClock(QObject* parent = nullptr);

    // Milliseconds on the clock, as of the last step.
    int now() const { return m_now; }

    // A ring that comes on screen acquires the clock and releases it when it
    // goes; the clock runs while any ring holds it.
    Q_INVOKABLE void acquire();
    Q_INVOKABLE void release();
    int holders() const { return m_holders; }
    bool isRunning() const { return m_timer.isActive(); }

Q_SIGNALS:
    void nowChanged();

private:
    void step();

    QElapsedTimer m_started;
    QTimer m_timer;
    int m_now = 0;
    int m_holders = 0;
};
