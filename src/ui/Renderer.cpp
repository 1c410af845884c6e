/*
 * Picks the Qt Quick backend from the environment and the machine's render nodes. Inputs gathers
 * the facts, choose() decides from them alone, and applyForThisMachine() joins the two, sets the
 * graphics API and logs the outcome.
 */
#include "ui/Renderer.h"

#include "model/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>

namespace {

bool readableRenderNode(const QString& dir)
{
    // Device nodes are listed only with QDir::System; QDir::Files alone would leave them out.
    const QStringList nodes = QDir(dir).entryList({ QStringLiteral("renderD*") }, QDir::System | QDir::Files);
    for (const QString& node : nodes) {
        // A node that exists but that this user may not open does not count.
        if (QFileInfo(dir + QLatin1Char('/') + node).isReadable())
            return true;
    }
    return false;
}

// Mesa rasterises on the CPU when told to, whatever device is present.
bool mesaForcedToSoftware()
{
    // The value is read as a number, so unset, 0 or a word such as "true" does not count as forced
    // here.
    if (qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") != 0)
        return true;
    const QString gallium = qEnvironmentVariable("GALLIUM_DRIVER");
    return gallium == u"llvmpipe" || gallium == u"softpipe" || gallium == u"swrast";
}

QString name(Renderer::Backend backend)
{
    return backend == Renderer::Backend::software ? QStringLiteral("software") : QStringLiteral("opengl");
}

} // namespace

namespace Renderer {

Inputs Inputs::fromSystem(const QString& driDir)
{
    Inputs inputs;
    inputs.zelkRenderer = qEnvironmentVariable("ZELK_RENDERER");
    inputs.qtQuickBackend = qEnvironmentVariable("QT_QUICK_BACKEND");
    inputs.hasRenderNode = readableRenderNode(driDir);
    inputs.softwareRasterizer = mesaForcedToSoftware();
    return inputs;
}

Choice choose(const Inputs& inputs)
{
    // The first match wins: Qt's own variable, then ZELK_RENDERER, then what the machine offers.
    // Any Qt value other than "software" is reported as opengl, which affects only the returned
    // choice and the log, since leftToQt keeps the API from being set.
    if (!inputs.qtQuickBackend.isEmpty()) {
        const bool software = inputs.qtQuickBackend == u"software";
        return { software ? Backend::software : Backend::opengl,
                 QStringLiteral("QT_QUICK_BACKEND=") + inputs.qtQuickBackend, true };
    }
    if (inputs.zelkRenderer == u"software")
        return { Backend::software, QStringLiteral("ZELK_RENDERER=software"), false };
    if (inputs.zelkRenderer == u"opengl")
        return { Backend::opengl, QStringLiteral("ZELK_RENDERER=opengl"), false };
    // An unknown override is said in the reason, and the machine decides.
    const QString ignored = inputs.zelkRenderer.isEmpty()
        ? QString()
        : QStringLiteral("; ZELK_RENDERER=%1 is neither software nor opengl").arg(inputs.zelkRenderer);
    // Tested before Mesa's settings, so a machine with neither a node nor hardware rendering gives
    // the missing node as its reason.
    if (!inputs.hasRenderNode)
        return { Backend::software, QStringLiteral("no readable DRM render node") + ignored, false };
    if (inputs.softwareRasterizer)
        return { Backend::software, QStringLiteral("Mesa's software rasteriser") + ignored, false };
    return { Backend::opengl, QStringLiteral("hardware render node") + ignored, false };
}

QString logLine(const Choice& choice)
{
    return QStringLiteral("[App] Renderer: %1 (%2)").arg(name(choice.backend), choice.reason);
}

Choice applyForThisMachine()
{
    const Choice choice = choose(Inputs::fromSystem());
    if (!choice.leftToQt)
        QQuickWindow::setGraphicsApi(choice.backend == Backend::software ? QSGRendererInterface::Software
                                                                         : QSGRendererInterface::OpenGL);
    Log::line(logLine(choice));
    return choice;
}

} // namespace Renderer
