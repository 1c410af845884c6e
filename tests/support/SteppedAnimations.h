#pragma once

#include <QAbstractAnimation>

// While it lives, animations and QML timers advance only by the frames a
// test steps, however long each takes: a slow machine (a sanitizer build,
// a loaded one) sees every frame a fast one does, and nothing moves between
// two pictures. Only where the render loop installs no driver of its own:
// the software renderer's, not the threaded one of OpenGL.
class SteppedAnimations : public QAnimationDriver {
public:
    SteppedAnimations() { install(); }
    ~SteppedAnimations() override { uninstall(); }
    qint64 elapsed() const override { return m_ms; }
    void step(int ms = 16)
    {
        m_ms += ms;
        advance();
    }

private:
    qint64 m_ms = 0;
};
