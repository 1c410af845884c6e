#pragma once

#include <QString>

// Which Qt Quick backend draws the windows. On a machine without a GPU,
// OpenGL is emulated on the CPU: the software backend starts faster, holds
// less memory and redraws only what changed, so it is chosen there.
namespace Renderer {

enum class Backend { software, opengl };

// What the choice looks at, read once at start.
struct Inputs {
    QString zelkRenderer; // ZELK_RENDERER: "software" or "opengl"
    QString qtQuickBackend; // QT_QUICK_BACKEND, which Qt itself obeys
    bool hasRenderNode = false; // a readable /dev/dri/renderD*
    bool softwareRasterizer = false; // Mesa told to rasterise on the CPU

    // The environment, and the render nodes under `driDir`.
    static Inputs fromSystem(const QString& driDir = QStringLiteral("/dev/dri"));
};

struct Choice {
    Backend backend = Backend::opengl;
    // Why, for the log line.
    QString reason;
    // QT_QUICK_BACKEND decides; Qt applies it, we set nothing.
    bool leftToQt = false;
};

Choice choose(const Inputs& inputs);
// "[App] Renderer: software (no readable DRM render node)"
QString logLine(const Choice& choice);
// Before the first window: sets the backend and writes the log line.
Choice applyForThisMachine();

} // namespace Renderer
