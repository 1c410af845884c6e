/*
 * Finds the application's Qt Quick window and shows, raises and activates it, restoring it first
 * when it is minimised.
 */
#include "WindowFront.h"

#include <QGuiApplication>
#include <QWindow>

WindowFront& WindowFront::desktop()
{
    static DesktopWindowFront front;
    return front;
}

QWindow* WindowFront::firstWindowWithContent()
{
    // By class name: this layer sits below Qt Quick.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->inherits("QQuickWindow"))
            return window;
    }
    return nullptr;
}

void WindowFront::bringToFront(QWindow* window, const QString& activationToken)
{
    // Must be in the environment before requestActivate() below; an empty token leaves the
    // variable as it was.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    // show() alone would not be sure to restore a minimised window.
    if (window->windowStates() & Qt::WindowMinimized)
        window->showNormal();
    else
        window->show();
    window->raise();
    window->requestActivate();
}

void DesktopWindowFront::bringApplicationToFront()
{
    if (QWindow* window = firstWindowWithContent())
        bringToFront(window);
}
