/*
 * Logs the wall-clock time of each frame the window shows, with extra lines the first time a frame
 * carries one of the marks. synchronizing works out which marks the coming frame would carry and
 * leaves them in m_inFrame; swapped takes them once that frame is shown, drops those already in
 * m_logged and queues the log lines to this object's thread. Once m_logged holds every mark,
 * synchronizing no longer walks the item tree.
 */
#include "session/FrameMarks.h"

#include "model/Log.h"

#include <QDateTime>
#include <QQuickItem>
#include <QQuickWindow>

#include <ctime>

namespace {

const QLatin1StringView kFrameMarksTag("[Bench]");

// Delegates made, not only a count: a count alone draws nothing.
bool showsRows(QQuickItem* list)
{
    if (!list || !list->isVisible() || list->property("count").toInt() <= 0)
        return false;
    const auto* content = list->property("contentItem").value<QQuickItem*>();
    return content && !content->childItems().isEmpty();
}

} // namespace

QQuickItem* findQuickItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& match)
{
    if (!root || match(root))
        return root;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findQuickItem(child, match))
            return found;
    }
    return nullptr;
}

QQuickItem* findQuickItemNamed(QQuickItem* root, QLatin1StringView objectName)
{
    return findQuickItem(root, [objectName](QQuickItem* item) { return item->objectName() == objectName; });
}

QQuickItem* findQuickItemOfType(QQuickItem* root, const char* typeName)
{
    const size_t length = qstrlen(typeName);
    return findQuickItem(root, [typeName, length](QQuickItem* item) {
        // Compares only the first `length` characters, as QML may add a suffix to the class name:
        // "SplashView" takes "SplashView_QMLTYPE_7", and equally any type whose longer name starts
        // the same.
        return qstrncmp(item->metaObject()->className(), typeName, length) == 0;
    });
}

bool FrameMarks::wanted() { return qEnvironmentVariableIsSet("ZELK_BENCH_MARKS"); }

void FrameMarks::stamp(QLatin1StringView what)
{
    if (wanted())
        Log::line(kFrameMarksTag,
                  what + QLatin1StringView(" at ") + QString::number(QDateTime::currentMSecsSinceEpoch()));
}

FrameMarks::FrameMarks(QQuickWindow* window)
    : QObject(window)
    , m_window(window)
{
    // Direct: the sync sees what the frame draws, the swap when it is shown.
    connect(window, &QQuickWindow::beforeSynchronizing, this, &FrameMarks::synchronizing, Qt::DirectConnection);
    connect(window, &QQuickWindow::frameSwapped, this, &FrameMarks::swapped, Qt::DirectConnection);
}

void FrameMarks::synchronizing()
{
    const int logged = m_logged.load();
    if (logged == all)
        return;
    int marks = firstFrame;
    QQuickItem* root = m_window->contentItem();
    // Under an opaque splash nothing of the window is seen yet; its holder
    // fades it, so the opacity seen is the product up the tree.
    QQuickItem* splash = findQuickItemOfType(root, "SplashView");
    // Starts at 1 for a visible splash and at 0 for none. A splash at 1.0 in a holder at 0.5 gives
    // 0.5, so the rows beneath already count as seen.
    qreal shown = splash && splash->isVisible() ? 1.0 : 0.0;
    for (QQuickItem* at = splash; at && shown > 0; at = at->parentItem())
        shown *= at->opacity();
    const bool covered = shown >= 1.0;
    if (!covered) {
        if (!(logged & sidebarRows) && showsRows(findQuickItemNamed(root, QLatin1StringView("sidebarList"))))
            marks |= sidebarRows;
        if (!(logged & chatRows) && showsRows(findQuickItemNamed(root, QLatin1StringView("chatList"))))
            marks |= chatRows;
    }
    // Replaces the value instead of adding to it: marks of a frame that was never swapped are not
    // in m_logged, so the next sync looks for them again.
    m_inFrame.store(marks);
}

void FrameMarks::swapped()
{
    // Taking the marks also empties them, so a second swap without a sync reports none. With 3 in
    // the frame and 1 already logged, 3 & ~1 leaves 2, the sidebar rows alone.
    const int fresh = m_inFrame.exchange(0) & ~m_logged.load();
    // Every frame is counted: a window at rest draws none.
    if (!fresh) {
        const qint64 at = QDateTime::currentMSecsSinceEpoch();
        QMetaObject::invokeMethod(
            this, [at] { Log::line(kFrameMarksTag, QStringLiteral("Frame at ") + QString::number(at)); },
            Qt::QueuedConnection);
        return;
    }
    m_logged.fetch_or(fresh);
    const qint64 at = QDateTime::currentMSecsSinceEpoch();
    // All threads' CPU so far: the machine's load moves it far less than the wall clock.
    timespec cpu {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    // Whole milliseconds: 2 s and 345678901 ns become 2345.
    const qint64 cpuMs = qint64(cpu.tv_sec) * 1000 + cpu.tv_nsec / 1000000;
    QMetaObject::invokeMethod(
        this, [this, fresh, at, cpuMs] { report(fresh, at, cpuMs); }, Qt::QueuedConnection);
}

// Writes the plain frame line too, since swapped skips its own for a frame with fresh marks.
void FrameMarks::report(int marks, qint64 at, qint64 cpuMs)
{
    const QString when = QString::number(at);
    Log::line(kFrameMarksTag, QStringLiteral("Frame at ") + when);
    if (marks & firstFrame) {
        Log::line(kFrameMarksTag, QStringLiteral("First frame at ") + when);
        Log::line(kFrameMarksTag,
                  QStringLiteral("CPU to first frame ") + QString::number(cpuMs) + QStringLiteral(" ms"));
    }
    if (marks & sidebarRows)
        Log::line(kFrameMarksTag, QStringLiteral("Sidebar rows drawn at ") + when);
    if (marks & chatRows)
        Log::line(kFrameMarksTag, QStringLiteral("Chat rows drawn at ") + when);
}
