#pragma once

#include <QObject>

#include <atomic>
#include <functional>

class QQuickItem;
class QQuickWindow;

// The first item of the visual tree under `root`, depth first, that `match`
// takes; nothing when none does.
QQuickItem* findQuickItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& match);
QQuickItem* findQuickItemNamed(QQuickItem* root, QLatin1StringView objectName);
// By the QML type's name, which starts its class name.
QQuickItem* findQuickItemOfType(QQuickItem* root, const char* typeName);

// For the start-up benchmark: logs the wall-clock time of the first frame,
// of the first one that shows the sidebar's rows and of the first one that
// shows a chat's messages, and the process's CPU time at the first frame;
// and every frame the window draws, as "Frame at <ms>".
// Only when ZELK_BENCH_MARKS is set; otherwise it costs nothing.
class FrameMarks final : public QObject {
public:
    static bool wanted();
    // "[Bench] <what> at <ms>", for moments that are not frames.
    static void stamp(QLatin1StringView what);
    explicit FrameMarks(QQuickWindow* window);

private:
    enum Mark : int { firstFrame = 1, sidebarRows = 2, chatRows = 4, all = 7 };

    void synchronizing();
    void swapped();
    void report(int marks, qint64 at, qint64 cpuMs);

    QQuickWindow* m_window;
    // Written while the GUI thread is blocked in the sync, read on swap.
    std::atomic<int> m_inFrame { 0 };
    std::atomic<int> m_logged { 0 };
};
