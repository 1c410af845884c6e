// The Qt Quick backend chosen for the machine, and the line that says why.
#include "support/TestMain.h"
#include "ui/Renderer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Renderer::Backend;

// The decision is a plain function of four inputs, so its table needs no particular machine. Only
// fromSystem() looks at a real folder and real environment variables.
class TestRenderer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows fix the order of precedence: Qt's own variable first, then a valid ZELK_RENDERER,
    // then Mesa drawing on the CPU, then whether a render node exists.
    void choose_data()
    {
        QTest::addColumn<bool>("renderNode");
        QTest::addColumn<bool>("mesaSoftware");
        QTest::addColumn<QString>("zelkRenderer");
        QTest::addColumn<QString>("qtQuickBackend");
        QTest::addColumn<int>("backend");
        // True just when QT_QUICK_BACKEND is set: the choice then only reports what Qt will do.
        QTest::addColumn<bool>("leftToQt");
        QTest::addColumn<QString>("line");
        QTest::newRow("no render node") << false << false << ""
                                        << "" << int(Backend::software) << false
                                        << "[App] Renderer: software (no readable DRM render node)";
        QTest::newRow("render node") << true << false << ""
                                     << "" << int(Backend::opengl) << false
                                     << "[App] Renderer: opengl (hardware render node)";
        // A render node alone is not enough; with Mesa rasterising on the CPU, OpenGL would bring
        // no hardware help.
        QTest::newRow("render node, Mesa on the CPU")
            << true << true << ""
            << "" << int(Backend::software) << false << "[App] Renderer: software (Mesa's software rasteriser)";
        QTest::newRow("override opengl without a node")
            << false << false << "opengl"
            << "" << int(Backend::opengl) << false << "[App] Renderer: opengl (ZELK_RENDERER=opengl)";
        QTest::newRow("override software with a node")
            << true << false << "software"
            << "" << int(Backend::software) << false << "[App] Renderer: software (ZELK_RENDERER=software)";
        // An unknown value does not stop the start. The machine decides as if it were absent, and
        // the log line still names the value so that a typing mistake can be found.
        QTest::newRow("unknown override") << true << false << "vulkan"
                                          << "" << int(Backend::opengl) << false
                                          << "[App] Renderer: opengl (hardware render node; ZELK_RENDERER=vulkan "
                                             "is neither software nor opengl)";
        QTest::newRow("Qt's variable wins")
            << true << false << "opengl"
            << "software" << int(Backend::software) << true << "[App] Renderer: software (QT_QUICK_BACKEND=software)";
        // A value other than software is reported as opengl, even with no render node, which would
        // otherwise give software.
        QTest::newRow("Qt's variable, other backend")
            << false << false << ""
            << "rhi" << int(Backend::opengl) << true << "[App] Renderer: opengl (QT_QUICK_BACKEND=rhi)";
    }
    void choose()
    {
        QFETCH(bool, renderNode);
        QFETCH(bool, mesaSoftware);
        QFETCH(QString, zelkRenderer);
        QFETCH(QString, qtQuickBackend);
        QFETCH(int, backend);
        QFETCH(bool, leftToQt);
        QFETCH(QString, line);
        Renderer::Inputs inputs;
        inputs.hasRenderNode = renderNode;
        inputs.softwareRasterizer = mesaSoftware;
        inputs.zelkRenderer = zelkRenderer;
        inputs.qtQuickBackend = qtQuickBackend;
        const Renderer::Choice choice = Renderer::choose(inputs);
        QCOMPARE(int(choice.backend), backend);
        QCOMPARE(choice.leftToQt, leftToQt);
        QCOMPARE(Renderer::logLine(choice), line);
    }

    // The machine's side: render nodes in the device folder, Mesa's variables.
    void fromSystem()
    {
        QTemporaryDir dri;
        // Cleared first, since a value inherited from the shell or a build machine would decide
        // the softwareRasterizer checks below.
        qunsetenv("LIBGL_ALWAYS_SOFTWARE");
        qunsetenv("GALLIUM_DRIVER");
        QVERIFY(!Renderer::Inputs::fromSystem(dri.path()).hasRenderNode);
        QFile card(dri.filePath(QStringLiteral("card0")));
        QVERIFY(card.open(QIODevice::WriteOnly));
        // A card device on its own does not count; the name has to be that of a render node.
        QVERIFY(!Renderer::Inputs::fromSystem(dri.path()).hasRenderNode);
        QFile node(dri.filePath(QStringLiteral("renderD128")));
        // An ordinary file is enough, as the check goes by name and access and not by device type,
        // so the test needs no graphics hardware.
        QVERIFY(node.open(QIODevice::WriteOnly));
        QVERIFY(Renderer::Inputs::fromSystem(dri.path()).hasRenderNode);
        // A missing folder gives the same answer as an empty one, not an error.
        QVERIFY(!Renderer::Inputs::fromSystem(QStringLiteral("/nonexistent")).hasRenderNode);

        QVERIFY(!Renderer::Inputs::fromSystem(dri.path()).softwareRasterizer);
        qputenv("GALLIUM_DRIVER", "llvmpipe");
        QVERIFY(Renderer::Inputs::fromSystem(dri.path()).softwareRasterizer);
        // Unset before the other variable is tried, so each is shown to be enough by itself.
        qunsetenv("GALLIUM_DRIVER");
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        QVERIFY(Renderer::Inputs::fromSystem(dri.path()).softwareRasterizer);
        // The environment belongs to the whole process, so it is left without either variable.
        qunsetenv("LIBGL_ALWAYS_SOFTWARE");
    }
};

ZELK_TEST_MAIN(TestRenderer)
#include "tst_renderer.moc"
