#pragma once

// What the window benchmarks measure with: frame gaps while a step runs
// each frame, and the process's resident memory.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace bench {

struct Figures {
    QList<double> v;
    double at(double q) const
    {
        QList<double> s = v;
        std::sort(s.begin(), s.end());
        return s.isEmpty() ? 0.0 : s[qsizetype(q * double(s.size() - 1))];
    }
    double worst() const { return v.isEmpty() ? 0.0 : *std::max_element(v.begin(), v.end()); }
    double over(double ms) const
    {
        return v.isEmpty()
            ? 0.0
            : 100.0 * double(std::count_if(v.begin(), v.end(), [ms](double x) { return x > ms; })) / double(v.size());
    }
};

// Runs one frame after another until `step` says it is done, with the gap
// between swaps recorded.
inline QList<double> frames(QQuickWindow& window, const std::function<bool()>& step)
{
    QList<double> out;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    bool done = false;
    const auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            out.append(double(now - last) / 1e6);
        last = now;
        if (done)
            return;
        done = !step();
        window.update();
        if (done)
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    window.update();
    loop.exec();
    QObject::disconnect(c);
    return out;
}

inline double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Milliseconds from making `file` full size in the shown window (its
// component loaded first, when the engine has not loaded it yet) to the
// first frame that shows it. It lives `settleMs` more, so that what it
// started loading ends before the next run.
inline double msToFirstFrame(QQmlEngine& engine, QQuickWindow& window, const QUrl& file, const QVariantMap& properties,
                             int settleMs)
{
    QElapsedTimer t;
    t.start();
    QQmlComponent component(&engine, file);
    if (!component.isReady())
        qFatal("%s did not load: %s", qPrintable(file.toString()), qPrintable(component.errorString()));
    const std::unique_ptr<QObject> made(component.createWithInitialProperties(properties));
    auto* item = qobject_cast<QQuickItem*>(made.get());
    if (!item)
        qFatal("%s is not an item", qPrintable(file.toString()));
    bool drawn = false;
    const auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { drawn = true; });
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    if (!QTest::qWaitFor([&] { return drawn; }, 10000))
        qFatal("no frame");
    const double ms = t.nsecsElapsed() / 1e6;
    QObject::disconnect(c);
    QTest::qWait(settleMs);
    return ms;
}

} // namespace bench
