// The chat list with its real rows (bubbles, quotes, cards, reactions) over
// conversations of 2,000 cached messages, in a window already shown:
//   switch   a new list for the other conversation, to its first frame;
//   scroll   from the newest row to the oldest at a steady pace;
//   live     100 messages from another user while scrolled up.
// Frame times are the gaps between swapped frames, one scroll step or one
// message per frame, on the basic render loop so that each gap is one
// frame of the GUI thread. Run under both renderers, e.g.
//   QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software build/bench/bench_chat_bubbles
//   DISPLAY=:92 build/bench/bench_chat_bubbles
// With --no-reuse the list makes every row afresh, for comparison.
#include "chat/ChatFixture.h"

#include "chat/ChatViewModel.h"
#include "model/Log.h"
#include "platform/Appearance.h"
#include "ui/AppAppearance.h"
#include "ui/IconProvider.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <functional>

// The run loads one conversation's history once, doubles it under a second id, and drives a QML
// message list in one shared window through three measured phases. Every view model reads the same
// static message cache, so the switch phase puts both histories back before each round. Scrolling
// and live arrival then use one further list, in that order, the latter moving it back near the
// newest row first. Both are paced by the frame helper, which performs one step per swapped frame.
// Gaps and durations gather in sample sets that are printed at the end.
Q_IMPORT_QML_PLUGIN(Zelk_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_MessagePlugin)
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace Qt::StringLiterals;

namespace {

const QString kGeneral = u"chn_acme_general"_s;
// The second conversation is filled only by putting the copied messages in the cache under this
// id.
const QString kOther = u"chn_bench_copy"_s;

struct Figures {
    QList<double> v;
    // Takes q from 0 to 1 and rounds the index down, with no interpolation. Of ten samples, 0.5
    // gives index 4, the fifth smallest, and 0.95 gives index 8, so the 95th is the second largest
    // and not the maximum.
    double at(double q) const
    {
        QList<double> s = v;
        std::sort(s.begin(), s.end());
        return s.isEmpty() ? 0.0 : s[qsizetype(q * double(s.size() - 1))];
    }
    double over(double ms) const
    {
        // A frame of exactly the limit does not count as over it.
        return v.isEmpty()
            ? 0.0
            : 100.0 * double(std::count_if(v.begin(), v.end(), [ms](double x) { return x > ms; })) / double(v.size());
    }
    QString text() const
    {
        return u"%1 frames, median %2 ms, 95th %3 ms, max %4 ms, %5 % over 16 ms"_s.arg(v.size())
            .arg(at(0.5), 0, 'f', 2)
            .arg(at(0.95), 0, 'f', 2)
            .arg(at(1.0), 0, 'f', 2)
            .arg(over(16.0), 0, 'f', 1);
    }
};

ConversationPtr channel(const QString& id)
{
    Conversation::Fields fields;
    fields.id = id;
    fields.type = ChannelType::publicChannel;
    return Conversation::create(std::move(fields));
}

// Searches by object name through all descendants. Callers use the result unchecked, so the QML
// must keep a ListView of this name.
QQuickItem* chatList(QQuickItem* messageList) { return messageList->findChild<QQuickItem*>(u"chatList"_s); }

// Runs one frame after another until `step` says it is done, with the gap
// between swaps recorded.
Figures frames(QQuickWindow& window, const std::function<bool()>& step)
{
    Figures out;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    // Negative until the first swap, which starts the timing and has no gap of its own. A hundred
    // steps therefore give at least 99 gaps.
    qint64 last = -1;
    bool done = false;
    const auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            out.v.append(double(now - last) / 1e6);
        last = now;
        // A swap can still arrive between the last step and the loop's end; its gap is kept, but
        // the step must not run again.
        if (done)
            return;
        // The step returns true while more remains. The update after it requests the next frame
        // even if the step changed nothing on screen; without that swap no further step would run.
        done = !step();
        window.update();
        if (done)
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    // Asks for the first swap, which sets the chain going. The loop has no timeout, so the window
    // must be able to render.
    window.update();
    loop.exec();
    QObject::disconnect(c);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before the first window picks its render loop. A value already in the
    // environment wins.
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    const bool reuse = !QCoreApplication::arguments().contains(u"--no-reuse"_s);
    Log::setSink([](const QString&) {});
    AppAppearance::setShared(new Appearance(new FakeColorScheme));
    ChatFixture fixture(devserver::ConversationSeedSizes { 20, 2000 });
    LocalTimeZone::setOverride(std::nullopt);

    // The whole history of one channel, and a copy of it as a second one.
    {
        ChatViewModel loader(channel(kGeneral), u"usr_ada"_s, fixture.clock);
        runTask(loader.loadMessages());
        while (loader.hasMoreOlder())
            runTask(loader.loadOlderMessages());
    }
    const QList<Message> cached = ChatViewModel::messageCache().value(kGeneral);
    QList<Message> copy = cached;
    // Reply targets get the same prefix as the ids, so a quote in the copy points to the copied
    // message and not to one in the other conversation.
    for (Message& m : copy) {
        m.id = u"copy_"_s + m.id;
        m.channelId = kOther;
        if (m.replyToId)
            m.replyToId = u"copy_"_s + *m.replyToId;
        m.cachedAttributedContent.reset();
    }

    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    // The engine takes ownership of the provider. It is added before any list is created, so the
    // icons can be resolved.
    engine.addImageProvider(u"icon"_s, new IconProvider);
    QQmlComponent component(&engine, QUrl(u"qrc:/qt/qml/Zelk/Chat/ChatMessageList.qml"_s));
    if (!component.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(700, 800);
    window.show();
    QSignalSpy exposed(&window, &QQuickWindow::frameSwapped);
    exposed.wait(3000);

    // The view model goes in as an initial property, so it is there when the bindings are first
    // evaluated. Setting the parent item only places the list in the window; the caller owns the
    // returned item and must delete it before its view model.
    const auto makeList = [&](ChatViewModel* vm) {
        auto* item = qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({ { u"viewModel"_s, QVariant::fromValue(vm) } }));
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        item->setProperty("isGroupChat", true);
        chatList(item)->setProperty("reuseItems", reuse);
        return item;
    };

    // Switching back and forth: the new screen's list, to its first frame.
    Figures model, construct, firstFrame;
    {
        std::unique_ptr<ChatViewModel> vm;
        std::unique_ptr<QQuickItem> list;
        // Even rounds open the first conversation, odd ones the copy. Rounds 0 and 1 warm up each
        // of them once and are dropped, which leaves ten samples.
        for (int round = 0; round < 12; ++round) {
            const bool other = round % 2;
            ChatViewModel::messageCache().insert(kGeneral, cached);
            ChatViewModel::messageCache().insert(kOther, copy);
            // The old list goes before the view model it is bound to, and pending events run
            // before the clock starts, so teardown is not timed.
            list.reset();
            vm.reset();
            QCoreApplication::processEvents();
            QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
            QElapsedTimer t;
            t.start();
            vm = std::make_unique<ChatViewModel>(channel(other ? kOther : kGeneral), u"usr_ada"_s, fixture.clock);
            vm->configure(fixture.state.get());
            const double modelMade = double(t.nsecsElapsed()) / 1e6;
            list.reset(makeList(vm.get()));
            const double made = double(t.nsecsElapsed()) / 1e6;
            window.update();
            swapped.wait(3000);
            // The first frame is counted from the start of the switch. With 3 ms for the view
            // model, 10 ms for the list and 5 ms until the swap, the samples are 3, 10 and 18.
            if (round >= 2) {
                model.v.append(modelMade);
                construct.v.append(made - modelMade);
                firstFrame.v.append(double(t.nsecsElapsed()) / 1e6);
            }
        }
    }

    std::unique_ptr<ChatViewModel> vm = std::make_unique<ChatViewModel>(channel(kGeneral), u"usr_ada"_s, fixture.clock);
    ChatViewModel::messageCache().insert(kGeneral, cached);
    vm->configure(fixture.state.get());
    std::unique_ptr<QQuickItem> messageList(makeList(vm.get()));
    QQuickItem* list = chatList(messageList.get());
    QSignalSpy settled(&window, &QQuickWindow::frameSwapped);
    settled.wait(3000);
    QTest::qWait(200);

    // Newest to oldest, 60 points a frame.
    const qsizetype rows = vm->messages().size();
    const Figures scroll = frames(window, [&] {
        // The upper limit is read anew at each step, since a ListView adjusts its origin as it
        // learns the heights of more rows. With a limit of -1000 and a position of -970, the step
        // is clamped to -1000 and ends the run.
        const qreal top = list->property("originY").toReal() - list->property("topMargin").toReal();
        const qreal y = std::max(top, list->property("contentY").toReal() - 60);
        list->setProperty("contentY", y);
        return y > top;
    });

    // Scrolled up from the bottom, then one message of Ben's a frame.
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    QTest::qWait(100);
    list->setProperty("contentY", list->property("contentY").toReal() - 1500);
    QTest::qWait(200);
    // Maps message id to the row's position within the viewport. Ids are used because indexes can
    // shift as messages arrive.
    const auto visible = [&] {
        QHash<QString, qreal> out;
        const int count = list->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, i));
            // The list holds items only for rows near the view; the others come back null.
            if (!row)
                continue;
            const qreal y = row->mapToItem(list, QPointF(0, 0)).y();
            // Partly visible rows count: in a view 800 high, a row 40 high at -30 is in, at -40 it
            // is out.
            if (y + row->height() > 0 && y < list->height())
                out.insert(row->property("messageId").toString(), y);
        }
        return out;
    };
    const QHash<QString, qreal> before = visible();
    int sent = 0;
    // Taken once, before anything arrives, so the times rise by a second per message, from 60 to
    // 159 seconds after the last cached one.
    const QDateTime base = vm->messages().last().createdAt;
    const Figures live = frames(window, [&] {
        Message m;
        m.id = u"live_%1"_s.arg(sent);
        m.authorId = u"usr_ben"_s;
        m.channelId = kGeneral;
        m.content = u"Live message %1 from Ben, arriving while Ada reads further up"_s.arg(sent);
        m.createdAt = base.addSecs(60 + sent);
        vm->handleMessageReceived(kGeneral, m);
        return ++sent < 100;
    });
    const QHash<QString, qreal> after = visible();
    double moved = 0;
    // A row that has left the view counts as moved by 1e9, so a lost row cannot pass for a still
    // one.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        moved = std::max(moved, after.contains(it.key()) ? qAbs(after.value(it.key()) - it.value()) : 1e9);

    std::printf(
        "backend: %s, platform: %s, %lld messages a conversation, rows %s\n",
        qPrintable(QQuickWindow::sceneGraphBackend().isEmpty() ? u"default"_s : QQuickWindow::sceneGraphBackend()),
        qPrintable(QGuiApplication::platformName()), static_cast<long long>(cached.size()),
        reuse ? "reused" : "made afresh");
    std::printf("switch (median of 10): view model %.2f ms, list and its rows made %.2f ms, first frame %.2f ms "
                "(95th %.2f ms; goal < 50 ms)\n",
                model.at(0.5), construct.at(0.5), firstFrame.at(0.5), firstFrame.at(0.95));
    std::printf("scroll newest to oldest over %lld rows, 60 points a frame: %s (goal: 95 %% under 16 ms)\n",
                static_cast<long long>(rows), qPrintable(scroll.text()));
    std::printf("100 live messages while scrolled up: %s; %lld rows in view moved at most %.1f points (goal 0)\n",
                qPrintable(live.text()), static_cast<long long>(before.size()), moved);
    messageList.reset();
    vm.reset();
    // Missed goals are only printed; they do not change the exit code.
    return 0;
}
