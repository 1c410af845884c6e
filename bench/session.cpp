// A scripted session of the main window, signed in against the development
// server (its own process, so that its work stays off this one's GUI
// thread). Each round: a switch to each of 20 cached chats, each scrolled
// from the newest message to the oldest loaded one and back; 1,000 messages
// at 20 a second from another person across five chats; the group panel and
// the settings page opened and closed. The first round visits the chats to
// cache them and is not counted. Prints each switch's time to the first
// frame with the chat's rows, the share of scroll frames over 16 ms, and the
// resident memory after each round. Run it in a window (Xvfb is fine) on the
// basic render loop, under either backend:
//
//   build/bench/session [--rounds N] [--messages N] [--rate PER_SECOND]
#include "BenchWindow.h"
#include "DevServerProcess.h"
#include "SignedInGround.h"
#include "support/AsyncTest.h"

#include "api/ConversationService.h"
#include "chat/ChatViewModel.h"
#include "model/Log.h"
#include "platform/InMemoryKeychain.h"
#include "session/AppState.h"
#include "session/ConversationRepository.h"
#include "session/FrameMarks.h"
#include "shell/MainWindowModel.h"
#include "shell/RootPlugins.h"
#include "ui/IconProvider.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using bench::Figures;

namespace {

const QString kUser = u"usr_ada"_s;
const QString kSender = u"usr_ben"_s;
const QString kWorkspace = u"org_studio"_s;
// Ben is in these: his direct message with Ada and groups he runs.
const QStringList kLiveChats { u"chn_studio_dm_ben"_s, u"chn_studio_002"_s, u"chn_studio_004"_s, u"chn_studio_006"_s,
                               u"chn_studio_008"_s };

// Fire and forget: the reply is not waited for, but a failure counts.
QCoro::Task<void> sendOne(ConversationService* service, QString id, QString content, int* failures)
{
    try {
        co_await service->sendMessage(std::move(id), std::move(content));
    } catch (...) {
        ++*failures;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCommandLineParser parser;
    const QCommandLineOption roundsOption(u"rounds"_s, u"Rounds counted."_s, u"n"_s, u"10"_s);
    const QCommandLineOption messagesOption(u"messages"_s, u"Messages received each round."_s, u"n"_s, u"1000"_s);
    const QCommandLineOption rateOption(u"rate"_s, u"Messages a second."_s, u"n"_s, u"20"_s);
    parser.addOptions({ roundsOption, messagesOption, rateOption });
    parser.addHelpOption();
    parser.process(app);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const int messages = std::max(0, parser.value(messagesOption).toInt());
    const int rate = std::clamp(parser.value(rateOption).toInt(), 1, 1000);
    const char* backend = qEnvironmentVariable("QT_QUICK_BACKEND") == u"software" ? "software" : "default";
    if (!qEnvironmentVariableIsSet("ZELK_BENCH_LOG"))
        Log::setSink([](const QString&) {});

    bench::DevServerProcess server;
    if (!server.start({ u"--seed-conversations"_s, u"200"_s, u"--seed-members"_s, u"500"_s, u"--seed-studio-messages"_s,
                        u"2000"_s, u"--media-port"_s, u"0"_s }))
        return 1;
    const QString adaToken = server.session(kUser);
    const QString benToken = server.session(kSender);
    if (adaToken.isEmpty() || benToken.isEmpty()) {
        std::fprintf(stderr, "the development server gave no sessions\n");
        return 1;
    }

    bench::SignedInGround ground(server.baseUrl, adaToken, 5s);
    APIClient sender({ server.baseUrl, std::make_shared<InMemoryKeychain>(), 5s });
    runTask(sender.setSessionToken(benToken));
    ConversationService senderService(sender);

    AppState state(ground.dependencies());
    runTask(state.initialize());
    if (!state.currentUser()) {
        std::fprintf(stderr, "not signed in\n");
        return 1;
    }
    const QList<Organization>& orgs = state.organizations();
    const auto studio
        = std::find_if(orgs.begin(), orgs.end(), [](const Organization& o) { return o.id == kWorkspace; });
    if (studio == orgs.end()) {
        std::fprintf(stderr, "no %s among the workspaces\n", qPrintable(kWorkspace));
        return 1;
    }
    runTask(state.setActiveOrganization(*studio));

    QQuickView view;
    view.engine()->addImportPath(u"qrc:/qt/qml"_s);
    view.engine()->addImageProvider(u"icon"_s, new IconProvider);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setInitialProperties({ { u"appState"_s, QVariant::fromValue<QObject*>(&state) } });
    view.resize(1200, 800);
    view.setSource(QUrl(u"qrc:/qt/qml/Zelk/Shell/MainView.qml"_s));
    view.show();
    if (!QTest::qWaitForWindowExposed(&view) || !view.rootObject()) {
        for (const QQmlError& e : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        return 1;
    }
    auto* model = view.rootObject()->findChild<MainWindowModel*>(u"mainWindowModel"_s);
    if (!model)
        return 1;
    if (!QTest::qWaitFor([&] { return state.conversationRepository().conversations().size() >= 20; }, 10000)) {
        std::fprintf(stderr, "the sidebar has fewer than 20 chats\n");
        return 1;
    }

    // The long chat and the next 19 of the sidebar's order.
    QStringList chats { u"chn_studio_001"_s };
    for (const ConversationPtr& c : state.conversationRepository().conversations()) {
        if (chats.size() >= 20)
            break;
        if (!chats.contains(c->id()))
            chats.append(c->id());
    }
    std::printf("session over %lld chats of %s, %d messages a round at %d a second, %s backend\n", qint64(chats.size()),
                qPrintable(kWorkspace), messages, rate, backend);

    Figures switches, scrolls;
    QList<double> memory;
    int sent = 0, failed = 0;
    bool groupPanelSeen = true;
    for (int round = 0; round <= rounds; ++round) {
        const bool counted = round > 0;
        QList<double> roundSwitches, roundScroll;

        // Another person writes while the chats are read.
        QTimer writer;
        int toSend = counted ? messages : 0;
        writer.setInterval(1000 / rate);
        QObject::connect(&writer, &QTimer::timeout, &writer, [&] {
            if (toSend <= 0) {
                writer.stop();
                return;
            }
            const int n = sent++;
            --toSend;
            const QString chat = kLiveChats.at(n % kLiveChats.size());
            const QString text = u"Live note %1 on the build"_s.arg(n);
            sendOne(&senderService, chat, text, &failed);
        });
        writer.start();
        QElapsedTimer roundTimer;
        roundTimer.start();

        for (const QString& id : std::as_const(chats)) {
            bool drawn = false;
            QElapsedTimer timer;
            const QMetaObject::Connection c = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
                QQuickItem* list = findQuickItemNamed(view.rootObject(), "chatList"_L1);
                if (!drawn && list && list->property("count").toInt() > 0 && model->selectedConversationId() == id)
                    drawn = true;
            });
            timer.start();
            model->selectConversation(id);
            if (!QTest::qWaitFor([&] { return drawn; }, 10000)) {
                std::fprintf(stderr, "no rows drawn for %s\n", qPrintable(id));
                return 1;
            }
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            QObject::disconnect(c);
            QTest::qWait(counted ? 50 : 400);
            if (counted)
                roundSwitches.append(ms);

            // Newest to the oldest loaded, then back, 60 points a frame.
            QQuickItem* list = findQuickItemNamed(view.rootObject(), "chatList"_L1);
            // The oldest row loaded when the scroll starts: the pages it
            // fetches on the way are not scrolled through as well.
            const qreal oldest = list->property("originY").toReal() - list->property("topMargin").toReal();
            const auto top = [oldest] { return oldest; };
            const auto bottom = [list] {
                return list->property("originY").toReal() + list->property("contentHeight").toReal()
                    + list->property("bottomMargin").toReal() - list->height();
            };
            QList<double> up = bench::frames(view, [&] {
                const qreal y = std::max(top(), list->property("contentY").toReal() - 60);
                list->setProperty("contentY", y);
                return y > top();
            });
            QList<double> down = bench::frames(view, [&] {
                const qreal y = std::min(bottom(), list->property("contentY").toReal() + 60);
                list->setProperty("contentY", y);
                return y < bottom();
            });
            if (counted)
                roundScroll << up << down;
        }

        // The group panel of a group, then the settings page.
        model->selectConversation(chats.first());
        QTest::qWait(200);
        QQuickItem* chatView = findQuickItemOfType(view.rootObject(), "ChatView");
        QObject* controller = chatView ? chatView->property("controller").value<QObject*>() : nullptr;
        if (controller) {
            controller->setProperty("showGroupInfo", true);
            QTest::qWait(300);
            groupPanelSeen = groupPanelSeen && findQuickItemOfType(view.rootObject(), "GroupInfo");
            controller->setProperty("showGroupInfo", false);
            QTest::qWait(200);
        } else {
            groupPanelSeen = false;
        }
        model->showSettingsPage();
        QTest::qWait(300);
        model->closeSettingsPage();
        QTest::qWait(200);

        // The round ends when the last message has been sent.
        if (!QTest::qWaitFor([&] { return toSend <= 0; }, 3600 * 1000))
            return 1;
        QTest::qWait(500);
        const double mib = bench::residentMiB();
        if (!counted) {
            std::printf("  warm-up round (chats cached): %.1f MiB\n", mib);
            continue;
        }
        switches.v << roundSwitches;
        scrolls.v << roundScroll;
        memory.append(mib);
        Figures s { roundSwitches }, f { roundScroll };
        std::printf("  round %d: switch median %.1f ms, worst %.1f ms; scroll %lld frames, %.1f %% over 16 ms; "
                    "%.1f MiB; %.0f s\n",
                    round, s.at(0.5), s.worst(), qint64(f.v.size()), f.over(16.0), mib,
                    double(roundTimer.elapsed()) / 1000.0);
        std::fflush(stdout);
    }

    std::printf("\nchat switch to its first frame, %lld switches: median %.1f ms, 95th %.1f ms, worst %.1f ms "
                "(goal: under 50 ms)\n",
                qint64(switches.v.size()), switches.at(0.5), switches.at(0.95), switches.worst());
    std::printf("scroll frames: %lld, %.1f %% over 16 ms, median %.1f ms, worst %.1f ms (goal: under 5 %%)\n",
                qint64(scrolls.v.size()), scrolls.over(16.0), scrolls.at(0.5), scrolls.worst());
    if (memory.size() >= 2)
        std::printf("memory after each round: %s MiB; last/second %.3f (goal: within 10 %%)\n", qPrintable([&] {
                        QStringList parts;
                        for (double m : memory)
                            parts.append(QString::number(m, 'f', 1));
                        return parts.join(u", "_s);
                    }()),
                    memory.last() / memory.at(1));
    std::printf("live messages sent: %d, failed: %d\n", sent, failed);
    if (!groupPanelSeen)
        std::printf("note: the group panel has no place in the chat screen yet; its toggle showed nothing\n");
    // The process-wide caches would outlive the application object, so no
    // destructor runs after this: the server is stopped by hand.
    std::fflush(stdout);
    server.stop();
    std::quick_exit(0);
}
