// The chat screen's controller without a window: the opening task against
// the in-process server, the leaving with two screens, the observers, the
// choices of what shows and the hooks.
#include "ChatFixture.h"

#include "chat/ChatScreenController.h"
#include "chat/ChatScreenRules.h"
#include "chat/StagedAttachment.h"
#include "message/composer/ChatInputController.h"
#include "model/Initials.h"
#include "realtime/WebSocketService.h"
#include "session/AppEvents.h"
#include "session/CallRepository.h"
#include "sidebar/RowRules.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Tests that need stored messages, members or a chat socket open their screens on these two
// channels. Both ids are distinct enough for the substring match on socket addresses in
// chatSocket().
const QString kScreenGeneral = u"chn_acme_general"_s;
const QString kRandom = u"chn_acme_random"_s;

User person(const QString& id, std::optional<QString> name, QString email = QString())
{
    User u;
    u.id = id;
    u.name = std::move(name);
    u.email = email.isEmpty() ? id + u"@acme.test"_s : email;
    return u;
}

// Builds a record for rules that need no server data. The id is always chn_x, so two of these
// can't stand for two different chats in one test.
ConversationPtr conversationOf(ChannelType type, bool selfChat = false, std::optional<User> other = std::nullopt,
                               std::optional<QString> postingMode = std::nullopt)
{
    Conversation::Fields fields;
    fields.id = u"chn_x"_s;
    fields.type = type;
    fields.isSelfChat = selfChat;
    fields.otherUser = std::move(other);
    fields.postingMode = std::move(postingMode);
    return Conversation::create(std::move(fields));
}

} // namespace

// Each slot, and each row of a data-driven slot, builds its own fixture in f. Screens are locals
// of the slot, so they are destroyed before cleanup() drops the fixture whose state they point to.
class TestChatScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatFixture> f;

    // Wires a controller but doesn't start its task, so a test can attach spies or set up state
    // before calling appear(). It reads f->state, so the fixture must exist first.
    std::unique_ptr<ChatScreenController> screenFor(ConversationPtr conversation)
    {
        auto screen = std::make_unique<ChatScreenController>();
        screen->setAppState(f->state.get());
        screen->setCurrentUserId(u"usr_ada"_s);
        screen->setConversation(std::move(conversation));
        return screen;
    }
    // Returns a screen whose task has reached its last step, so messages and members are loaded
    // and later checks don't race with them. The spy is attached before appear() because the first
    // steps are emitted inside that call.
    std::unique_ptr<ChatScreenController> openScreen(const QString& id, ChannelType type = ChannelType::publicChannel)
    {
        auto screen = screenFor(chatConversation(id, type));
        QSignalSpy steps(screen.get(), &ChatScreenController::taskStep);
        screen->appear();
        // QTRY_VERIFY leaves its function with a plain return when it fails, which a function
        // returning a pointer can't contain, so it runs in a void lambda. After a timeout the test
        // is marked as failed but the screen is still returned.
        [&] { QTRY_VERIFY(steps.count() > 0 && steps.last().first().toString() == u"markAsRead"_s); }();
        return screen;
    }
    // Finds the fake behind a conversation by looking for the id in its address, to read what was
    // sent. The first live match in creation order wins; destroyed sockets leave a null QPointer
    // and are skipped.
    FakeWebSocket* chatSocket(const QString& id) const
    {
        for (const QPointer<FakeWebSocket>& s : f->sockets->created) {
            if (s && s->url.toString().contains(id))
                return s;
        }
        return nullptr;
    }

private Q_SLOTS:
    void cleanup() { f.reset(); }

    // The bar's pending typing stop goes out, the way the screen takes the
    // bar's reports, after the bar has gone.
    void aPendingTypingStopOutlivesTheBar()
    {
        f = std::make_unique<ChatFixture>(ApiHarness::kSmallSeed, true);
        auto screen = openScreen(kScreenGeneral);
        QPointer<FakeWebSocket> socket = chatSocket(kScreenGeneral);
        QVERIFY(socket);
        // Rereads every typing frame sent so far on each call, so the two comparisons below see
        // the whole history and would also catch a repeated frame.
        const auto reports = [&] {
            QList<bool> typing;
            for (const QJsonObject& p : sentOf(socket, u"typing:update"_s))
                typing.append(p.value("isTyping"_L1).toBool());
            return typing;
        };
        {
            // The inner scope destroys the bar while its stop is still pending, which is the
            // situation under test.
            ChatInputController input;
            // The bar must share the fixture's clock, because the stop is later triggered by
            // advancing that clock and not by real waiting.
            input.setClock(&f->clock);
            screen->takeTypingReports(&input);
            input.userEdited(u"bye"_s);
        }
        QCOMPARE(reports(), QList<bool> { true });
        // Advancing by the exact delay makes the stop due. The bar no longer exists, so the false
        // has to travel by a route that doesn't depend on it.
        f->clock.advance(ChatInputController::kTypingStopDelayMs);
        QCOMPARE(reports(), (QList<bool> { true, false }));
    }

    // Each step of the task sees the effects of those before it.
    void theTaskRunsInItsOrder()
    {
        f = std::make_unique<ChatFixture>();
        LogCapture log;
        // The badge, two delivered notifications and a foreign active channel give the early steps
        // something visible to change. With clean starting values a skipped step would look the
        // same as one that ran.
        f->dockBadge->setBadgeLabel(u"7"_s);
        f->desktop->added = { NotificationRequest {}, NotificationRequest {} };
        f->notifications->activeChannelId = u"chn_other"_s;
        auto screen = screenFor(chatConversation(kScreenGeneral, ChannelType::publicChannel));

        // A snapshot of the shared state at one step. Copies are kept because the live values have
        // moved on by the time the checks run.
        struct Seen {
            QString step;
            std::optional<QString> active;
            std::optional<QString> badge;
            qsizetype delivered;
            bool socket;
            qsizetype messages;
            qsizetype members;
        };
        QList<Seen> seen;
        // A step's name arrives before its own effect, so a snapshot shows what the earlier steps
        // did. At index 1, activeChannelId, the old chn_other is still active; at index 2 the
        // screen's own id is there.
        connect(screen.get(), &ChatScreenController::taskStep, this, [&](const QString& step) {
            ChatViewModel* vm = screen->viewModel();
            seen.append({ step, f->notifications->activeChannelId, f->dockBadge->label, f->desktop->added.size(),
                          f->state->webSocketService().chatSocket(kScreenGeneral) != nullptr, vm->messages().size(),
                          vm->channelMembers().size() });
        });
        screen->appear();
        // The load is answered asynchronously, so the later steps need the event loop. Nine is the
        // full count of steps named below.
        QTRY_COMPARE(seen.size(), 9);

        QStringList order;
        for (const Seen& s : seen)
            order.append(s.step);
        QCOMPARE(order,
                 (QStringList { u"configure"_s, u"activeChannelId"_s, u"dockBadge"_s, u"notifications"_s,
                                u"connectChat"_s, u"load"_s, u"loaded"_s, u"members"_s, u"markAsRead"_s }));
        // Each effect is checked on both sides of its step: the badge is 7 at index 2 and gone at
        // index 3, the two notifications are there at index 3 and gone at index 4, and the socket
        // is missing at index 4 and present at index 5.
        QCOMPARE(seen[1].active, u"chn_other"_s);
        QCOMPARE(seen[2].active, kScreenGeneral);
        QCOMPARE(seen[2].badge, u"7"_s);
        QCOMPARE(seen[3].badge, std::nullopt);
        QCOMPARE(seen[3].delivered, 2);
        QCOMPARE(seen[4].delivered, 0);
        QVERIFY(!seen[4].socket);
        QVERIFY(seen[5].socket);
        // The list must still be empty when the load begins; otherwise the filled list at index 6
        // would prove nothing about the load.
        QCOMPARE(seen[5].messages, 0);
        QVERIFY(seen[6].messages > 0);
        QVERIFY(seen[8].members > 0);
        QVERIFY(log.contains(u"[ChatView] .task fired for conversation: "_s + kScreenGeneral));
    }

    // The detail pane can build the next screen before the last one goes.
    void theNewerScreenKeepsTheActiveId()
    {
        f = std::make_unique<ChatFixture>();
        auto first = openScreen(kScreenGeneral);
        auto second = openScreen(kRandom);
        QCOMPARE(f->notifications->activeChannelId, kRandom);
        // The older screen leaves after the newer one has taken the active id. Leaving may clear
        // the id only if it is still the screen's own, or notifications would lose track of the
        // chat on show.
        first.reset();
        QCOMPARE(f->notifications->activeChannelId, kRandom);
        QVERIFY(f->state->webSocketService().chatSocket(kRandom));
        // Now the owner of the id leaves, so the id is cleared and its socket is dropped.
        second->handleDisappear();
        QCOMPARE(f->notifications->activeChannelId, std::nullopt);
        QVERIFY(!f->state->webSocketService().chatSocket(kRandom));
    }

    // The view's binding follows the selection, which moves to the next
    // chat or to none (the agent screen) while the shown screen still
    // stands: it keeps its own conversation and leaves only that one, once.
    void aShownScreenKeepsItsConversation()
    {
        f = std::make_unique<ChatFixture>();
        auto screen = openScreen(kScreenGeneral);
        const ConversationPtr shown = screen->conversation();
        // Attached once the screen is open, so the count covers only the three attempts below:
        // null through each setter, then another chat.
        QSignalSpy changed(screen.get(), &ChatScreenController::conversationChanged);
        screen->setConversation(nullptr);
        screen->setConversationObject(nullptr);
        screen->setConversation(chatConversation(kRandom, ChannelType::publicChannel));
        QCOMPARE(screen->conversation(), shown);
        QCOMPARE(changed.count(), 0);

        auto next = openScreen(kRandom);
        QCOMPARE(f->notifications->activeChannelId, kRandom);
        // The old screen leaves while the next one is open. It must close the general channel's
        // socket and touch neither the active id nor the random channel's socket.
        screen->handleDisappear();
        QCOMPARE(f->notifications->activeChannelId, kRandom);
        QVERIFY(!f->state->webSocketService().chatSocket(kScreenGeneral));
        QVERIFY(f->state->webSocketService().chatSocket(kRandom));
        // The destructor after QML's leaving does nothing more.
        LogCapture log;
        // The log capture starts after handleDisappear(), so a disconnectChat() line found here
        // could only come from a second leaving in the destructor.
        screen.reset();
        QVERIFY(!log.contains(u"disconnectChat()"_s));
        QVERIFY(f->state->webSocketService().chatSocket(kRandom));
    }

    void aScreenThatGoesMidTaskStops()
    {
        f = std::make_unique<ChatFixture>();
        auto screen = screenFor(chatConversation(kScreenGeneral, ChannelType::publicChannel));
        QStringList steps;
        connect(screen.get(), &ChatScreenController::taskStep, this, [&](const QString& s) { steps.append(s); });
        screen->appear();
        // appear() runs synchronously up to the load and then waits for the reply. Checking
        // without an event loop in between proves the screen is destroyed below while that request
        // is still open.
        QCOMPARE(steps.last(), u"load"_s);
        screen.reset();
        // Gives the reply time to arrive. A task that outlived its screen would go on and append
        // the loaded step.
        QTest::qWait(300);
        QCOMPARE(steps.last(), u"load"_s);
        // Destroying the screen counts as leaving: the active id set earlier in the task is
        // cleared even though the task never finished.
        QCOMPARE(f->notifications->activeChannelId, std::nullopt);
    }

    // The recovery notice reaches every listening screen, so each must compare the id with its
    // own. An empty id matches no conversation and is not a call to recover them all.
    void recoveryNotices_data()
    {
        QTest::addColumn<QString>("channelId");
        QTest::addColumn<bool>("recovers");
        QTest::newRow("another conversation") << u"chn_acme_random"_s << false;
        QTest::newRow("no channel id") << QString() << false;
        QTest::newRow("this conversation") << kScreenGeneral << true;
    }
    void recoveryNotices()
    {
        QFETCH(QString, channelId);
        QFETCH(bool, recovers);
        f = std::make_unique<ChatFixture>();
        auto screen = openScreen(kScreenGeneral);
        QSignalSpy recovering(screen->viewModel(), &ChatViewModel::isRecoveringFromRelayChanged);
        // The count is read right after the emit with no wait, so the flag has to change inside
        // the signal. One change means recovery was switched on and is still running.
        Q_EMIT AppEvents::shared().chatSocketRecoveryNeeded(channelId);
        QCOMPARE(recovering.count(), recovers ? 1 : 0);
    }

    void becomingActiveMarksReadAndTheForegroundReloadDoesNot()
    {
        f = std::make_unique<ChatFixture>(ApiHarness::kSmallSeed, true);
        auto screen = openScreen(kScreenGeneral);
        FakeWebSocket* socket = chatSocket(kScreenGeneral);
        QVERIFY(socket);
        // Opening the screen can already have sent marks, so later checks compare against this
        // baseline and not against zero.
        const qsizetype marks = sentOf(socket, u"message:mark-read"_s).size();

        LogCapture log;
        Q_EMIT AppEvents::shared().appForegroundResyncDidRun();
        // The log line proves that the reload really started. Without it, an unchanged count could
        // simply mean that nothing had happened; the short wait after it lets a late mark show up.
        QTRY_VERIFY(log.contains(u"loadMessages() called for channel: "_s + kScreenGeneral));
        QTest::qWait(100);
        QCOMPARE(sentOf(socket, u"message:mark-read"_s).size(), marks);

        f->activation->activate();
        // Becoming active sends exactly one more mark, within the call itself, and the next check
        // makes sure that it names at least one message.
        QCOMPARE(sentOf(socket, u"message:mark-read"_s).size(), marks + 1);
        QVERIFY(!sentOf(socket, u"message:mark-read"_s).last().value("messageIds"_L1).toArray().isEmpty());

        // A screen that has gone hears none of them.
        screen->handleDisappear();
        f->activation->activate();
        QCOMPARE(sentOf(socket, u"message:mark-read"_s).size(), marks + 1);
    }

    // The self-chat flag decides the header before the type does, only a DM gets the call button,
    // and the posting notice needs the exact text ADMIN_ONLY. Enums travel as int and are cast in
    // the test; an empty posting mode stands for none.
    void screenChoices_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("selfChat");
        QTest::addColumn<QString>("postingMode");
        QTest::addColumn<int>("header");
        QTest::addColumn<bool>("callButton");
        QTest::addColumn<bool>("postingNotice");
        QTest::addColumn<bool>("groupInfo");
        using H = chatscreen::HeaderKind;
        QTest::newRow("DM") << int(ChannelType::dm) << false << "" << int(H::chat) << true << false << false;
        QTest::newRow("self chat") << int(ChannelType::selfChat) << true << "" << int(H::savedMessages) << false
                                   << false << false;
        // Type and flag disagree here. Without the flag the header is the plain chat one, yet the
        // call button stays hidden because the type isn't a DM.
        QTest::newRow("SELF without the flag")
            << int(ChannelType::selfChat) << false << "" << int(H::chat) << false << false << false;
        // The opposite mismatch: the flag turns the header into saved messages, while the group
        // info still follows the type.
        QTest::newRow("self flag on a group")
            << int(ChannelType::group) << true << "" << int(H::savedMessages) << false << false << true;
        QTest::newRow("group") << int(ChannelType::group) << false << "" << int(H::groupChannel) << false << false
                               << true;
        QTest::newRow("client") << int(ChannelType::clientChannel) << false << "EVERYONE" << int(H::groupChannel)
                                << false << false << true;
        QTest::newRow("admin-only channel") << int(ChannelType::publicChannel) << false << "ADMIN_ONLY"
                                            << int(H::groupChannel) << false << true << true;
        // Pins that the comparison is case-sensitive: admin_only gives no notice.
        QTest::newRow("lower-case mode") << int(ChannelType::privateChannel) << false << "admin_only"
                                         << int(H::groupChannel) << false << false << true;
    }
    void screenChoices()
    {
        QFETCH(int, type);
        QFETCH(bool, selfChat);
        QFETCH(QString, postingMode);
        QFETCH(int, header);
        QFETCH(bool, callButton);
        QFETCH(bool, postingNotice);
        QFETCH(bool, groupInfo);
        Conversation::Fields fields;
        fields.id = u"chn_x"_s;
        fields.type = ChannelType(type);
        fields.postingMode = postingMode.isEmpty() ? std::nullopt : std::optional(postingMode);
        ConversationPtr c = Conversation::create(fields);
        // A SELF record always counts as a self chat: unset it for the row.
        if (!selfChat && c->isSelfChat())
            c = Conversation::fromJson([&] {
                QJsonObject o = c->toJson();
                o.insert("isSelfChat"_L1, false);
                return o;
            }());
        // The flag was not passed to create(), so a row such as the flagged group gets it through
        // the JSON form.
        if (selfChat && !c->isSelfChat())
            c = Conversation::fromJson([&] {
                QJsonObject o = c->toJson();
                o.insert("isSelfChat"_L1, true);
                return o;
            }());
        // Guards the setup: if the JSON detour failed to change the flag, the row would test a
        // different case than its name says.
        QCOMPARE(c->isSelfChat(), selfChat);
        QCOMPARE(int(chatscreen::headerKind(*c)), header);
        QCOMPARE(chatscreen::showsCallButton(*c), callButton);
        QCOMPARE(chatscreen::isAdminOnly(c->postingMode()), postingNotice);
        f = std::make_unique<ChatFixture>();
        auto screen = screenFor(c);
        // The same answers are read through the controller, which catches a property wired to the
        // wrong rule. appear() is never called, so the made-up id is not requested from the
        // server.
        QCOMPARE(screen->isAdminOnly(), postingNotice);
        QCOMPARE(screen->isGroupChat(), groupInfo);
    }

    void bannerAndStateRowRules()
    {
        using chatscreen::Banner;
        using chatscreen::StateRow;
        // The first argument is editing, the second replying, and editing wins when both are true.
        QCOMPARE(chatscreen::banner(true, true), Banner::edit);
        QCOMPARE(chatscreen::banner(false, true), Banner::reply);
        QCOMPARE(chatscreen::banner(true, false), Banner::edit);
        QCOMPARE(chatscreen::banner(false, false), Banner::none);
        // The arguments are loading, error and having messages. Loading wins over the other two,
        // and with neither loading nor error the empty row shows only when there are no messages.
        QCOMPARE(chatscreen::stateRow(true, true, false), StateRow::loading);
        QCOMPARE(chatscreen::stateRow(true, false, true), StateRow::loading);
        QCOMPARE(chatscreen::stateRow(false, true, false), StateRow::error);
        QCOMPARE(chatscreen::stateRow(false, false, false), StateRow::empty);
        QCOMPARE(chatscreen::stateRow(false, false, true), StateRow::none);
        // An open button looks open whether or not the pointer is over it.
        QCOMPARE(chatscreen::buttonLook(true, true), chatscreen::ButtonLook::open);
        QCOMPARE(chatscreen::buttonLook(true, false), chatscreen::ButtonLook::open);
        QCOMPARE(chatscreen::buttonLook(false, true), chatscreen::ButtonLook::hovered);
        QCOMPARE(chatscreen::buttonLook(false, false), chatscreen::ButtonLook::idle);
    }

    // The controller follows the view model's fields.
    void bannersAndNoticesFollowTheViewModel()
    {
        f = std::make_unique<ChatFixture>();
        auto screen = screenFor(chatConversation(u"chn_test"_s, ChannelType::group));
        // Two failures are scripted because the load tries once more after the first; with only
        // one, the retry would succeed and the error row would never appear. The wait below
        // advances the clock on every poll, since the retry can only be scheduled after the first
        // reply has come in.
        f->script(u"conversation.messages"_s, { 500, {}, R"({"error":"down"})" }, 2);
        screen->appear();
        ChatViewModel* vm = screen->viewModel();
        QCOMPARE(screen->stateRow(), ChatScreenController::StateRow::Loading);
        // The one retry waits on virtual time.
        QTRY_VERIFY((f->clock.advance(ChatViewModel::kRetryDelayMs),
                     screen->stateRow() == ChatScreenController::StateRow::Error));

        Message replied = chatMessage(u"m1"_s, u"usr_ben"_s, 0);
        vm->setReplyingTo(replied);
        QCOMPARE(screen->banner(), ChatScreenController::Banner::Reply);
        // The reply is left in place while an edit starts on top of it. Cancelling the edit must
        // bring the reply banner back and empty the input, so text is set to make the clearing
        // visible.
        vm->setEditingMessageId(u"m2"_s);
        vm->setInputText(u"edited"_s);
        QCOMPARE(screen->banner(), ChatScreenController::Banner::Edit);
        screen->cancelEdit();
        QCOMPARE(screen->banner(), ChatScreenController::Banner::Reply);
        QCOMPARE(vm->inputText(), QString());
        screen->cancelReply();
        QCOMPARE(screen->banner(), ChatScreenController::Banner::None);

        auto ok = std::make_shared<StagedAttachment>(QByteArray(4, 'x'), u"a.png"_s, u"image/png"_s, false);
        vm->setStagedAttachments({ ok });
        QVERIFY(screen->showsStrip());
        QVERIFY(!screen->showsUploadFailure());
        auto bad = std::make_shared<StagedAttachment>(QByteArray(4, 'x'), u"b.png"_s, u"image/png"_s, false);
        vm->setStagedAttachments({ ok, bad });
        // Attached after the list is set, so the single change counted comes from the attachment
        // itself. The controller therefore has to watch each staged item, not just the list.
        QSignalSpy changed(screen.get(), &ChatScreenController::attachmentsChanged);
        bad->setUploadError(u"too big"_s);
        QCOMPARE(changed.count(), 1);
        QVERIFY(screen->showsUploadFailure());
        // Upload and send failures are separate notices: a failed upload alone doesn't raise the
        // send one.
        QVERIFY(!screen->showsSendFailure());
        vm->setSendError(ChatViewModel::sendFailedText());
        QVERIFY(screen->showsSendFailure());
        // Emptying the list takes away the strip and also the upload failure, which belonged to
        // one of the removed items.
        vm->setStagedAttachments({});
        QVERIFY(!screen->showsStrip());
        QVERIFY(!screen->showsUploadFailure());
    }

    // The rows fit 65 percent of the width held between 200 and 420. A width of 300 would give 195
    // and is raised to 200, 500 gives 325, and 1000 would give 650 and is cut to 420.
    void bubbleWidths_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("bubble");
        QTest::newRow("narrow") << 300.0 << 200.0;
        QTest::newRow("first layout") << 500.0 << 325.0;
        QTest::newRow("wide") << 1000.0 << 420.0;
    }
    void bubbleWidths()
    {
        QFETCH(double, width);
        QFETCH(double, bubble);
        ChatScreenController screen;
        // Before any width is known the controller answers as if it were 500 wide, so the first
        // layout has a usable bubble width.
        QCOMPARE(screen.maxBubbleWidth(), 325.0);
        screen.setContainerWidth(width);
        QCOMPARE(screen.maxBubbleWidth(), bubble);
    }

    void hooks()
    {
        f = std::make_unique<ChatFixture>(ApiHarness::kSmallSeed, true);
        auto screen = openScreen(kScreenGeneral);
        ChatViewModel* vm = screen->viewModel();
        FakeWebSocket* socket = chatSocket(kScreenGeneral);
        QVERIFY(socket && !vm->messages().isEmpty());

        // The shape in which an attachment arrives from QML. The invalid QVariants stand for null,
        // and width must come out as no value and not as 0.
        const QVariantMap picture { { u"id"_s, u"att_1"_s },
                                    { u"type"_s, u"IMAGE"_s },
                                    { u"url"_s, u"http://127.0.0.1/p.png"_s },
                                    { u"filename"_s, u"p.png"_s },
                                    { u"mimeType"_s, u"image/png"_s },
                                    { u"size"_s, 12 },
                                    { u"width"_s, QVariant() },
                                    { u"height"_s, 30 },
                                    { u"thumbnailUrl"_s, QVariant() } };
        screen->openAttachment(picture);
        QVERIFY(f->state->viewingAttachment());
        QCOMPARE(f->state->viewingAttachment()->id, u"att_1"_s);
        QCOMPARE(f->state->viewingAttachment()->height, 30);
        QCOMPARE(f->state->viewingAttachment()->width, std::nullopt);
        // A map without the needed fields is ignored, and the attachment already being viewed
        // stays.
        screen->openAttachment(QVariantMap { { u"id"_s, u"broken"_s } });
        QCOMPARE(f->state->viewingAttachment()->id, u"att_1"_s);

        const QString messageId = vm->messages().last().id;
        screen->reactFromMenu(messageId, u"🎉"_s);
        // Read with no wait: the frame has to be sent and the reaction shown on the message before
        // reactFromMenu() returns.
        const QList<QJsonObject> adds = sentOf(socket, u"reaction:add"_s);
        QCOMPARE(adds.size(), 1);
        QCOMPARE(adds.first().value("emoji"_L1).toString(), u"🎉"_s);
        QVERIFY(vm->messages().last().reactions);

        screen->forwardTypingChange(true);
        QCOMPARE(sentOf(socket, u"typing:update"_s).size(), 1);
        // With its app state taken away, the view model can send nothing more. The false report
        // must be dropped quietly, so the count stays at 1.
        vm->configure(nullptr);
        screen->forwardTypingChange(false);
        QCOMPARE(sentOf(socket, u"typing:update"_s).size(), 1);

        screen->setMenuMessageId(messageId);
        screen->handleListTap();
        QCOMPARE(screen->menuMessageId(), std::nullopt);
    }

    void theCallButton()
    {
        f = std::make_unique<ChatFixture>();
        // A DM whose other user is unknown still shows the button, but pressing it has nobody to
        // call and must leave no pending target.
        auto nobody = screenFor(conversationOf(ChannelType::dm));
        QVERIFY(nobody->showsCallButton());
        nobody->startVoiceCall();
        // A call starts asynchronously, so the check needs a short wait; an immediate one would
        // pass even if a call were on its way.
        QTest::qWait(50);
        QCOMPARE(f->state->callRepository().pendingOutgoingTargetUserId(), std::nullopt);

        // This user has an id but no name, which is enough to place the call.
        auto ben = screenFor(conversationOf(ChannelType::dm, false, person(u"usr_ben"_s, std::nullopt)));
        ben->startVoiceCall();
        QTRY_COMPARE(f->state->callRepository().pendingOutgoingTargetUserId(), u"usr_ben"_s);
    }

    void headerTexts_data()
    {
        QTest::addColumn<bool>("hasOther");
        // An invalid QVariant means no name at all, while QVariant(QString()) is valid and holds
        // an empty name. The two give different results, so a QString column would not do.
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("initials");
        QTest::newRow("no other user") << false << QVariant() << u"Unknown"_s << u"U"_s;
        QTest::newRow("no name") << true << QVariant() << u"ben@acme.test"_s << u"B"_s;
        // Only a missing name falls back to the email. An empty one is shown as it is, and its
        // initials become a question mark.
        QTest::newRow("empty name") << true << QVariant(QString()) << QString() << u"?"_s;
        // The capital form of ß is SS, two letters from one, and the O of the second word is not
        // added.
        QTest::newRow("a name") << true << QVariant(u"ßen Ober"_s) << u"ßen Ober"_s << u"SS"_s;
        // A flag is made of two code points. It must be kept whole, as cutting between them would
        // leave half a flag.
        QTest::newRow("a flag first") << true << QVariant(u"🇫🇷 Luc"_s) << u"🇫🇷 Luc"_s << u"🇫🇷"_s;
    }
    void headerTexts()
    {
        QFETCH(bool, hasOther);
        QFETCH(QVariant, name);
        QFETCH(QString, shown);
        QFETCH(QString, initials);
        std::optional<User> other;
        if (hasOther)
            other = person(u"usr_ben"_s, name.isValid() ? std::optional(name.toString()) : std::nullopt,
                           u"ben@acme.test"_s);
        const ConversationPtr c = conversationOf(ChannelType::dm, false, other);
        QCOMPARE(chatscreen::directDisplayName(*c), shown);
        // Initials come from the name as shown, so the fallbacks carry over: Unknown gives U and
        // the email gives B.
        QCOMPARE(avatarInitials(chatscreen::directDisplayName(*c)), initials);
    }

    void headerStates()
    {
        // Only the eight gradients count; only web addresses are pictures.
        QVERIFY(kit::resolveGradient(u"sunset"_s));
        // Gradient names match by exact case, and an unknown or missing name resolves to nothing.
        QVERIFY(!kit::resolveGradient(u"Sunset"_s));
        QVERIFY(!kit::resolveGradient(u"plaid"_s));
        QVERIFY(!kit::resolveGradient(std::nullopt));
        QCOMPARE(chatscreen::statusText(true), u"ONLINE"_s);
        QCOMPARE(chatscreen::statusText(false), u"OFFLINE"_s);

        QCOMPARE(chatscreen::channelEmoji(u"📣"_s), u"📣"_s);
        // An empty emoji counts as none, so the caller sees one kind of absence and not two.
        // descriptionText() below treats empty text the same way.
        QCOMPARE(chatscreen::channelEmoji(QString()), std::nullopt);
        QCOMPARE(chatscreen::channelEmoji(std::nullopt), std::nullopt);
        QVERIFY(chatscreen::showsChannelIcon(ChannelType::publicChannel));
        QVERIFY(chatscreen::showsChannelIcon(ChannelType::privateChannel));
        QVERIFY(!chatscreen::showsChannelIcon(ChannelType::group));
        QVERIFY(!chatscreen::showsChannelIcon(ChannelType::clientChannel));

        QCOMPARE(chatscreen::memberCountText(6), u"6 members"_s);
        // The plural is fixed; one member also reads as members.
        QCOMPARE(chatscreen::memberCountText(1), u"1 members"_s);
        QCOMPARE(chatscreen::memberCountText(std::nullopt), std::nullopt);
        QCOMPARE(chatscreen::descriptionText(u"Plans"_s), u"Plans"_s);
        QCOMPARE(chatscreen::descriptionText(QString()), std::nullopt);
        QCOMPARE(chatscreen::descriptionText(std::nullopt), std::nullopt);
        // For calls a missing name gives Unknown even though this user has an email, unlike
        // directDisplayName(), which would show the email.
        QCOMPARE(chatscreen::callDisplayName(person(u"usr_x"_s, std::nullopt)), u"Unknown"_s);
    }

    // The header follows the shared record.
    void theHeaderFollowsTheConversation()
    {
        f = std::make_unique<ChatFixture>();
        const ConversationPtr c = conversationOf(ChannelType::dm);
        auto screen = screenFor(c);
        QSignalSpy header(screen.get(), &ChatScreenController::headerChanged);
        // The record is changed after the screen took it, so the new name can only appear if the
        // controller shares the object and listens to it.
        c->setOtherUser(person(u"usr_ben"_s, u"Ben"_s));
        // One change may be announced more than once, so the check asks for at least one signal
        // and not an exact number.
        QVERIFY(header.count() >= 1);
        QCOMPARE(screen->displayName(), u"Ben"_s);
        QVERIFY(!screen->isOtherUserOnline());
        QCOMPARE(screen->statusText(), u"OFFLINE"_s);
    }
};

ZELK_TEST_GUILESS_MAIN(TestChatScreen)
#include "tst_chat_screen.moc"
