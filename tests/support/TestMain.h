#pragma once

// One executable holds the test classes of a folder; each file registers its
// class under its file name, and the first argument picks the one to run.
// The runner does what QTest's main macros did for a lone test executable.
#include "TryBounds.h"

#include <QCoreApplication>
#include <QTest>
#include <QtPlugin>
#ifdef QT_GUI_LIB
#include <QGuiApplication>
#endif

namespace zelk::test {

using Runner = int (*)(int argc, char** argv);
bool registerTest(const char* file, Runner run);

// QTest::qExec, with one argument of our own: "--except=a,b" runs every test
// function of the class but those, which another entry of the same class runs
// where it has what they need (a private bus, a reader, a keyring). A name
// that is no test function fails the run, so a rename cannot drop a check.
int exec(QObject* test, int argc, char** argv);

// After the test object is gone: the turns of the event loop a running client
// would still give, so the waits its teardown ended resume and free their
// frames, and what it let go with deleteLater goes, before the application.
void finishPendingWork();

// A QML plugin imported by several files of one batch: registered once.
template <const QStaticPlugin (*plugin)()>
inline const bool qmlPluginImported = (qRegisterStaticPluginFunction(plugin()), true);

} // namespace zelk::test

#define ZELK_TEST_MAIN_WITH(TestObject, Application)                                                                   \
    static int zelkRun##TestObject(int argc, char** argv)                                                              \
    {                                                                                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                             \
        Application app(argc, argv);                                                                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        int result = 0;                                                                                                \
        {                                                                                                              \
            TestObject tc;                                                                                             \
            QTest::setMainSourcePath(__FILE__);                                                                        \
            result = zelk::test::exec(&tc, argc, argv);                                                                \
        }                                                                                                              \
        zelk::test::finishPendingWork();                                                                               \
        return result;                                                                                                 \
    }                                                                                                                  \
    [[maybe_unused]] static const bool zelkRegistered##TestObject                                                      \
        = zelk::test::registerTest(__FILE__, &zelkRun##TestObject);

// Where Widgets is linked, QtTest's key and mouse helpers take qApp for a
// QApplication: give them one.
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#define ZELK_TEST_MAIN(TestObject) ZELK_TEST_MAIN_WITH(TestObject, QApplication)
#else
#define ZELK_TEST_MAIN(TestObject) ZELK_TEST_MAIN_WITH(TestObject, QGuiApplication)
#endif
#define ZELK_TEST_GUILESS_MAIN(TestObject) ZELK_TEST_MAIN_WITH(TestObject, QCoreApplication)

#define ZELK_TEST_CONCAT_(a, b) a##b
#define ZELK_TEST_CONCAT(a, b) ZELK_TEST_CONCAT_(a, b)
#define ZELK_IMPORT_QML_PLUGIN(PLUGIN)                                                                                 \
    extern const QT_PREPEND_NAMESPACE(QStaticPlugin) qt_static_plugin_##PLUGIN();                                      \
    [[maybe_unused]] static const bool* const ZELK_TEST_CONCAT(zelkImport, __COUNTER__)                                \
        = &zelk::test::qmlPluginImported<&qt_static_plugin_##PLUGIN>;
