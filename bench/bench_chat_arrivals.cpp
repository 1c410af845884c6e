// 100 live messages arriving in an open conversation of 2,000, in bursts of
// ten with the cache written between them: the handler, the layout rebuild
// and the list model's update per arrival, with the model's signals counted
// (one insert each, never a reset) and the memory faulted in.
//   taskset -c 0,1 build/bench/bench_chat_arrivals
#include "ModelSignals.h"
#include "chat/ChatFixture.h"

#include "chat/ChatMessagesModel.h"
#include "chat/ChatViewModel.h"
#include "chat/MessageLayout.h"
#include "message/LocalTimeZone.h"
#include "model/Log.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

const QString kGeneral = u"chn_acme_general"_s;
constexpr int kArrivals = 100;

struct Stats {
    QList<double> v;
    double median() const
    {
        QList<double> s = v;
        std::sort(s.begin(), s.end());
        return s.at(s.size() / 2);
    }
    double percentile(double p) const
    {
        QList<double> s = v;
        std::sort(s.begin(), s.end());
        return s.at(std::min<qsizetype>(s.size() - 1, qsizetype(p * double(s.size()))));
    }
    qsizetype over(double limit) const
    {
        return std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; });
    }
    double worst() const { return *std::max_element(v.begin(), v.end()); }
    double mean() const
    {
        double sum = 0;
        for (double x : v)
            sum += x;
        return sum / double(v.size());
    }
};

double msOf(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// The thread's own processor time: on a loaded machine the wall clock also
// counts the time other processes held the core.
double cpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Memory faulted in by the thread: a list built in fresh storage shows
// here, one built in storage kept from before does not.
double threadFaults()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_minflt);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    Log::setSink([](const QString&) {});
    ChatFixture fixture(devserver::ConversationSeedSizes { 20, 2000 });
    LocalTimeZone::setOverride(std::nullopt);
    Conversation::Fields fields;
    fields.id = kGeneral;
    fields.type = ChannelType::publicChannel;
    const ConversationPtr conversation = Conversation::create(fields);

    // The whole history, as paging brings it.
    {
        ChatViewModel loader(conversation, u"usr_ada"_s, fixture.clock);
        runTask(loader.loadMessages());
        while (loader.hasMoreOlder())
            runTask(loader.loadOlderMessages());
    }
    const QList<Message> cached = ChatViewModel::messageCache().value(kGeneral);

    Stats total, cpu, layout, model, handler, faults;
    int badArrivals = 0, resets = 0, changedRows = 0;
    QStringList slow;
    const int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        // A list of the cache's own, as the client's is: one the bench still
        // held would keep the view model's spare storage from being reused.
        {
            QList<Message> own = cached;
            own.detach();
            ChatViewModel::messageCache().insert(kGeneral, own);
        }
        auto vm = std::make_unique<ChatViewModel>(conversation, u"usr_ada"_s, fixture.clock);
        vm->configure(fixture.state.get());
        // A twin of the list model, to time the model's part alone.
        ChatMessagesModel twin;
        twin.setTimeFormatter(&ChatViewModel::messageTimeFormatter());
        twin.update(vm->messageLayout(), vm->messages());
        const Message* twinList = vm->messages().constData();

        QDateTime at = cached.last().createdAt;
        for (int i = 0; i < kArrivals; ++i) {
            at = at.addSecs(i % 3 == 0 ? 90 : 20);
            Message m;
            m.id = u"live_%1_%2"_s.arg(round).arg(i);
            m.channelId = kGeneral;
            m.authorId = i % 4 == 0 ? u"usr_cy"_s : u"usr_ben"_s;
            m.content = u"Live message %1, see https://example.com/%1 for the details"_s.arg(i);
            m.createdAt = at;

            ModelSignals s(vm->messagesModel());
            QElapsedTimer t;
            const double faultsBefore = threadFaults();
            const double cpuBefore = cpuMs();
            t.start();
            vm->handleMessageReceived(kGeneral, m, std::nullopt);
            const double all = msOf(t);
            cpu.v.append(cpuMs() - cpuBefore);
            faults.v.append(threadFaults() - faultsBefore);

            t.restart();
            const QList<MessageLayoutInfo> built
                = MessageLayout::build(vm->messages(), false, u"usr_ada"_s, LocalTimeZone::current());
            const double lay = msOf(t);
            // Told what the view model tells its own model: one entry appended.
            const qsizetype n = vm->messages().size();
            t.restart();
            twin.update(built, vm->messages(), ChatMessagesModel::Hint { twinList, n - 1, n });
            const double mod = msOf(t);
            twinList = vm->messages().constData();

            total.v.append(all);
            layout.v.append(lay);
            model.v.append(mod);
            handler.v.append(std::max(0.0, all - lay - mod));
            badArrivals += s.inserts != 1 || s.inserted != 1 || s.removes + s.moves + s.layouts != 0 ? 1 : 0;
            resets += s.resets;
            changedRows += s.changed;
            if (all > 2.0)
                slow.append(u"%1.%2 (%3 ms, %4 faults)"_s.arg(round).arg(i).arg(all, 0, 'f', 2).arg(faults.v.last()));
            if (i % 10 == 9)
                fixture.clock.advance(ChatViewModel::kCacheSyncDelayMs + 1);
        }
        if (vm->messages().size() != cached.size() + kArrivals)
            std::printf("wrong count: %lld\n", qint64(vm->messages().size()));
    }

    std::printf("%d arrivals over %lld cached messages, %d rounds\n", kArrivals, qint64(cached.size()), rounds);
    std::printf("per arrival: median %.3f ms, mean %.3f ms, worst %.3f ms (goal < 2 ms)\n", total.median(),
                total.mean(), total.worst());
    std::printf("  90th percentile %.3f ms, 99th %.3f ms, %lld of %lld over 2 ms\n", total.percentile(0.9),
                total.percentile(0.99), qint64(total.over(2.0)), qint64(total.v.size()));
    std::printf("  processor time of the thread: median %.3f ms, 90th %.3f ms, 99th %.3f ms, %lld over 2 ms\n",
                cpu.median(), cpu.percentile(0.9), cpu.percentile(0.99), qint64(cpu.over(2.0)));
    std::printf("  parts (median): layout rebuild %.3f ms, model update %.3f ms, handler's own %.3f ms\n",
                layout.median(), model.median(), handler.median());
    std::printf("  page faults per arrival: median %.0f, 99th %.0f, worst %.0f, %lld arrivals with any\n",
                faults.median(), faults.percentile(0.99), faults.worst(), qint64(faults.over(0.0)));
    if (!slow.isEmpty())
        std::printf("  over 2 ms (round.arrival): %s\n", qPrintable(slow.join(u", "_s)));
    std::printf("signals: %d arrivals not exactly one insert of one row, %d resets, %.1f rows changed per arrival\n",
                badArrivals, resets, double(changedRows) / double(rounds * kArrivals));
    return badArrivals == 0 && resets == 0 ? 0 : 1;
}
