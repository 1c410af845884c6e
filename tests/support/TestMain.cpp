#include "TestMain.h"

#include <QMetaMethod>
#include <QNetworkReply>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Filled by static initialisers, so built on first use.
std::map<std::string, zelk::test::Runner>& registry()
{
    static std::map<std::string, zelk::test::Runner> tests;
    return tests;
}

std::string stem(const char* file)
{
    std::string name(file);
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.find('.'); dot != std::string::npos)
        name.erase(dot);
    return name;
}

} // namespace

int zelk::test::exec(QObject* test, int argc, char** argv)
{
    static constexpr std::string_view kExcept = "--except=";
    std::vector<char*> args;
    QList<QByteArray> except;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (i > 0 && arg.substr(0, kExcept.size()) == kExcept)
            except += QByteArray(argv[i] + kExcept.size()).split(',');
        else
            args.push_back(argv[i]);
    }
    if (except.isEmpty())
        return QTest::qExec(test, argc, argv);

    // The functions QtTest would run by itself: private slots without
    // arguments, less the fixtures and the data tables.
    static const QList<QByteArray> fixtures { "initTestCase", "cleanupTestCase", "init", "cleanup" };
    std::vector<QByteArray> names;
    const QMetaObject* meta = test->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QByteArray name = method.name();
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private
            || method.parameterCount() != 0 || name.endsWith("_data") || fixtures.contains(name))
            continue;
        if (except.removeAll(name) == 0)
            names.push_back(name);
    }
    if (!except.isEmpty()) {
        std::fprintf(stderr, "--except names no test function of %s: %s\n", meta->className(),
                     except.join(", ").constData());
        return 1;
    }
    for (QByteArray& name : names)
        args.push_back(name.data());
    return QTest::qExec(test, int(args.size()), args.data());
}

bool zelk::test::registerTest(const char* file, Runner run) { return registry().emplace(stem(file), run).second; }

void zelk::test::finishPendingWork()
{
    // Jobs still on the pool post their results back to the main thread.
    QThreadPool::globalInstance()->waitForDone(10'000);
    // A resumed wait may post the next step; a few turns see a chain through.
    QCoreApplication* app = QCoreApplication::instance();
    for (int turn = 0; turn < 8; ++turn) {
        // Requests still out would go with the network manager, and their
        // waits with them, never resumed: ended here, they resume as
        // cancelled. Each turn, as a failed one may be tried again.
        for (QNetworkReply* reply : app->findChildren<QNetworkReply*>())
            if (reply->isRunning())
                reply->abort();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

int main(int argc, char** argv)
{
    const auto& tests = registry();
    const auto found = argc > 1 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        std::fprintf(stderr, "usage: %s <test> [QtTest arguments]\ntests here:\n", argv[0]);
        for (const auto& [name, run] : tests)
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    // The test sees the command line its own executable had: argv[0] named
    // after it (the application's name comes from there), then its arguments.
    std::string program(argv[0]);
    const auto slash = program.find_last_of('/');
    program = (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + found->first;
    argv[1] = program.data();
    return found->second(argc - 1, argv + 1);
}
