#pragma once

#include <QString>

class QWindow;

// Brings the application's window to the front: shown (restored when
// minimised), raised and asked for focus, which the window manager may
// refuse.
class WindowFront {
public:
    virtual ~WindowFront() = default;

    // The application's first window that shows a Qt Quick scene; nothing
    // without one.
    virtual void bringApplicationToFront() = 0;

    // The desktop's, for the whole process.
    static WindowFront& desktop();

    static QWindow* firstWindowWithContent();
    // Wayland hands focus only with the token the launcher gave the process.
    static void bringToFront(QWindow* window, const QString& activationToken = {});
};

class DesktopWindowFront final : public WindowFront {
public:
    void bringApplicationToFront() override;
};

// Counts what would have been raised.
class FakeWindowFront final : public WindowFront {
public:
    int raisedCount = 0;

    void bringApplicationToFront() override { ++raisedCount; }
};
