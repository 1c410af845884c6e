// The chat list of a conversation with 2,000 cached messages: switching to
// it in a window already shown, applying a page over it, and its memory.
// Run under both renderers, e.g.
//   QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software build/bench/bench_chat_list
//   DISPLAY=:106 build/bench/bench_chat_list
#include "ModelSignals.h"
#include "chat/ChatFixture.h"

#include "api/ConversationService.h"
#include "chat/ChatSharedState.h"
#include "chat/ChatViewModel.h"
#include "message/LocalTimeZone.h"
#include "model/Log.h"
#include "platform/VirtualClock.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const QString kGeneral = u"chn_acme_general"_s;

qint64 residentKiB()
{
    QFile status(u"/proc/self/status"_s);
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Memory the process had to fault in: a list built in fresh storage shows
// here, one built in storage kept from before does not.
double minorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

double msSince(QElapsedTimer& t)
{
    const double ms = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    Log::setSink([](const QString&) {});
    // Signed in as Ada, over a server with the full history.
    ChatFixture fixture(devserver::ConversationSeedSizes { 20, 2000 });
    LocalTimeZone::setOverride(std::nullopt);
    VirtualClock& clock = fixture.clock;
    Conversation::Fields fields;
    fields.id = kGeneral;
    fields.type = ChannelType::publicChannel;
    const ConversationPtr conversation = Conversation::create(fields);

    ConversationService service;
    // Reading the conversation first, so the cache and the page below agree
    // on what is read.
    (void)runTask(service.fetchMessages(kGeneral));
    // The whole history through the view model, as paging would bring it.
    const qint64 rssBefore = residentKiB();
    {
        ChatViewModel loader(conversation, u"usr_ada"_s, clock);
        runTask(loader.loadMessages());
        while (loader.hasMoreOlder())
            runTask(loader.loadOlderMessages());
    }
    const QList<Message> cached = ChatViewModel::messageCache().value(kGeneral);
    const qint64 rssAfter = residentKiB();
    // The pages for the apply step, fetched ahead so the network is not timed.
    const auto newest = runTask(service.fetchMessages(kGeneral)).value.value();

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        ListView {
            width: 400; height: 800
            verticalLayoutDirection: ListView.BottomToTop
            delegate: Text { required property string content; text: content; width: 400 }
        })",
                      QUrl());
    QQuickWindow window;
    window.resize(400, 800);
    window.show();
    QSignalSpy exposed(&window, &QQuickWindow::frameSwapped);
    exposed.wait(3000);

    QList<double> construct, configure, layout, fill, frame, total, apply, applyAgain, prepend;
    QList<double> applyFaults, prependFaults;
    QString applySignals, prependSignals;
    for (int round = 0; round < 15; ++round) {
        ChatViewModel::messageCache().insert(kGeneral, cached);
        QScopedPointer<QQuickItem> list(qobject_cast<QQuickItem*>(component.create()));
        list->setParentItem(window.contentItem());
        QCoreApplication::processEvents();

        QElapsedTimer all;
        all.start();
        QElapsedTimer t;
        t.start();
        auto vm = std::make_unique<ChatViewModel>(conversation, u"usr_ada"_s, clock);
        construct.append(msSince(t));
        vm->configure(fixture.state.get());
        configure.append(msSince(t));
        QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
        list->setProperty("model", QVariant::fromValue(vm->messagesModel()));
        window.update();
        swapped.wait(3000);
        frame.append(msSince(t));
        total.append(double(all.nsecsElapsed()) / 1e6);

        // The parts apart: the layout alone, and a fresh model filled.
        t.restart();
        const auto built = MessageLayout::build(vm->messages(), false, u"usr_ada"_s, LocalTimeZone::current());
        layout.append(msSince(t));
        ChatMessagesModel model;
        t.restart();
        model.update(built, vm->messages());
        fill.append(msSince(t));

        // The newest page again, as a reload brings it: the same messages.
        {
            ModelSignals s(vm->messagesModel());
            const double faults = minorFaults();
            t.restart();
            vm->applyLoadedPage(newest.messages, newest.nextCursor);
            apply.append(msSince(t));
            applyFaults.append(minorFaults() - faults);
            applySignals = s.text();
        }
        // The same page once more, on a list whose storage has been used.
        {
            t.restart();
            vm->applyLoadedPage(newest.messages, newest.nextCursor);
            applyAgain.append(msSince(t));
        }
        // An older page of 50 put first, as paging brings it.
        {
            QList<Message> older;
            for (int i = 0; i < 50; ++i) {
                Message m = cached.first();
                m.id = u"older_%1"_s.arg(i);
                m.createdAt = m.createdAt.addSecs(-3600 + i);
                m.cachedAttributedContent.reset();
                older.append(m);
            }
            ModelSignals s(vm->messagesModel());
            const double faults = minorFaults();
            t.restart();
            vm->applyOlderPage(older, u"older_0"_s);
            prepend.append(msSince(t));
            prependFaults.append(minorFaults() - faults);
            prependSignals = s.text();
        }
        list.reset();
        vm.reset();
        QCoreApplication::processEvents();
    }

    std::printf("backend: %s, platform: %s\n", qPrintable(QQuickWindow::sceneGraphBackend()),
                qPrintable(QGuiApplication::platformName()));
    std::printf("messages cached: %lld\n", qint64(cached.size()));
    std::printf("switch (median of 15): construction %.2f ms (includes the layout and the model filled), configure "
                "%.2f ms, first frame %.2f ms; total %.2f ms (goal < 25 ms)\n",
                median(construct), median(configure), median(frame), median(total));
    std::printf("  parts: layout of 2,000 %.3f ms, a fresh model filled %.3f ms\n", median(layout), median(fill));
    // The development server signs attachment addresses anew in every
    // reply, so the rows with attachments change even when nothing else did.
    std::printf("newest page over 2,000: %.3f ms (goal < 2 ms), %.0f page faults; %s\n", median(apply),
                median(applyFaults), qPrintable(applySignals));
    std::printf("  the same page applied again: %.3f ms\n", median(applyAgain));
    std::printf("older page of 50 put first: %.3f ms (goal < 2 ms), %.0f page faults; %s\n", median(prepend),
                median(prependFaults), qPrintable(prependSignals));
    std::printf("  first round (storage not yet kept): newest page %.3f ms, %.0f faults; older page %.3f ms, %.0f "
                "faults\n",
                apply.first(), applyFaults.first(), prepend.first(), prependFaults.first());
    std::printf("resident memory: %lld KiB before the 2,000 messages, %lld KiB after (+%lld KiB)\n", rssBefore,
                rssAfter, rssAfter - rssBefore);
    return 0;
}
