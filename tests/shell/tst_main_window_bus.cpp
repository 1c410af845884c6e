// The signed-in main window read through the desktop's accessibility bus,
// as a screen reader reads it: what the in-process interface says and what
// reaches the bridge can differ. A small reader on the bus (atspi_reader.py)
// reports each focus change and, asked, every showing object; this window
// answers it from its own event loop, so the test never blocks on it. Run on
// a private X server and session bus (see CMakeLists.txt).
#include "support/ApiHarness.h"
#include "support/BusReader.h"
#include "support/QuickScreen.h"
#include "support/SignedInFixture.h"

#include "chat/ChatScreenController.h"
#include "chat/ChatSharedState.h"
#include "chat/ChatViewModel.h"
#include "groupinfo/AddMemberModel.h"
#include "platform/Appearance.h"
#include "session/AppEvents.h"
#include "shell/MainWindowModel.h"
#include "shell/RootPlugins.h"
#include "sidebar/SidebarModel.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestMainWindowBus : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> f;
    std::unique_ptr<QQuickView> view;
    std::optional<BusReader> reader;

    MainWindowModel* model() const { return view->rootObject()->findChild<MainWindowModel*>(u"mainWindowModel"_s); }
    QQuickItem* item(const QString& name) const { return findQuickItem(view->rootObject(), name); }

    QJsonObject next(const QString& key, int timeoutMs = 10000) { return reader->next(key, timeoutMs); }
    QJsonArray dump() { return reader->dump(); }
    static QJsonObject findNode(const QJsonArray& nodes, const std::function<bool(const QJsonObject&)>& test)
    {
        for (const QJsonValue& v : nodes) {
            if (test(v.toObject()))
                return v.toObject();
        }
        return {};
    }
    // The name of the focused object after one key.
    // An object without a name is given by its role, in angle brackets.
    QString nextFocus()
    {
        const QJsonObject n = next(u"focus"_s).value(u"focus"_s).toObject();
        const QString name = n.value(u"name"_s).toString();
        return name.isEmpty() && !n.isEmpty() ? u"<"_s + n.value(u"role"_s).toString() + u">"_s : name;
    }
    QString focusAfter(Qt::Key k, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(view.get(), k, modifiers);
        return nextFocus();
    }

    // The reader on the bus, once the bridge has registered the window.
    bool startReader()
    {
        reader.emplace(QStringLiteral(ZELK_SYSTEM_PYTHON), QStringLiteral(ZELK_ATSPI_READER));
        return reader->start();
    }
    // The main window on one conversation, its messages loaded, the reader
    // listening.
    bool openOn(const QString& conversationId, const QUrl& file = QUrl(u"qrc:/qt/qml/Zelk/Shell/MainView.qml"_s))
    {
        f = std::make_unique<SignedInFixture>();
        ChatSharedState::instance().reset();
        f->useSharedClient();
        view = showQuickScreen(file, { { u"appState"_s, QVariant::fromValue<QObject*>(f->state.get()) } });
        if (!view || !model())
            return false;
        model()->selectConversation(conversationId);
        if (!QTest::qWaitFor([&] { return item(u"chatList"_s) && item(u"chatList"_s)->property("count").toInt() > 0; },
                             10000 * kSlowdown))
            return false;
        return startReader();
    }
    // Gives the keys to `target` and returns the last focus the bus told of
    // soon after. The bridge's events can lag behind on a loaded machine, so
    // the keys first rest on the first button until the bus has said so.
    QString focusOn(QQuickItem* target)
    {
        restOnFirstButton();
        target->forceActiveFocus(Qt::TabFocusReason);
        const QList<QJsonObject> heard = linesWithin(u"focus"_s, 1500);
        return heard.isEmpty() ? QString() : heard.last().value(u"focus"_s).toObject().value(u"name"_s).toString();
    }
    bool restOnFirstButton()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            item(u"chatList"_s)->forceActiveFocus(Qt::OtherFocusReason);
            (void)next(u"focus"_s, 2000);
            item(u"createButton"_s)->forceActiveFocus(Qt::TabFocusReason);
            for (QJsonObject line = next(u"focus"_s, 3000); !line.isEmpty(); line = next(u"focus"_s, 3000)) {
                if (line.value(u"focus"_s).toObject().value(u"name"_s) == u"New group or channel"_s) {
                    (void)linesWithin(u"focus"_s, 300);
                    return true;
                }
            }
        }
        return false;
    }
    QList<QJsonObject> linesWithin(const QString& key, int ms) { return reader->linesWithin(key, ms); }
    Message fromLou(const QString& id, const QString& content) const
    {
        Message m;
        m.id = id;
        m.authorId = u"usr_lou"_s;
        m.channelId = u"chn_acme_dm_ada_lou"_s;
        m.content = content;
        m.createdAt = QDateTime::currentDateTimeUtc();
        m.author = *f->harness.server.state().user(u"usr_lou"_s);
        return m;
    }
    ChatViewModel* chat() const { return item(u"chatView"_s)->property("viewModel").value<ChatViewModel*>(); }
    ChatScreenController* screen() const
    {
        return item(u"chatView"_s)->findChild<ChatScreenController*>(u"chatScreenController"_s);
    }
    // The names of the notifications that show within `ms`.
    // Under an instrumented build the window and the bus are slower alike.
    QStringList toldWithin(int ms) { return reader->namesWithin(u"notification"_s, ms * kSlowdown); }
    // The keys in the composer, as the bus says.
    QQuickItem* keysInComposer()
    {
        auto* composer = item(u"chatView"_s)->property("composerField").value<QQuickItem*>();
        return composer && focusOn(composer) == u"Message input"_s ? composer : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb"_s || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a real window on an X server and a session bus with the accessibility bus");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void cleanup()
    {
        reader.reset();
        view.reset();
        QTest::qWait(10);
        f.reset();
    }

    // On the chat road: the focused item after each Tab, a received direct
    // message named with its author, the send button's disabled state, the
    // window under a modal sheet not showing, and the appearance choice's
    // checked state, all as the bus reports them.
    void chatRoadOverTheBus()
    {
        f = std::make_unique<SignedInFixture>();
        ChatSharedState::instance().reset();
        f->useSharedClient();
        view = showQuickScreen(QUrl(u"qrc:/qt/qml/Zelk/Shell/MainView.qml"_s),
                               { { u"appState"_s, QVariant::fromValue<QObject*>(f->state.get()) } });
        QVERIFY(view && model());
        model()->selectConversation(u"chn_acme_dm_ada_lou"_s);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"chatList"_s) && item(u"chatList"_s)->property("count").toInt() > 0,
                                 10000 * kSlowdown);
        const QString lou = f->harness.server.state().user(u"usr_lou"_s)->name.value_or(QString());

        // The bridge registers the window a little after it shows.
        QVERIFY(startReader());

        // The focus after each Tab, from the sidebar's first button.
        // On a loaded machine the bridge may miss the first change of focus
        // after it registers: the focus goes elsewhere and back until it is heard.
        QVERIFY(restOnFirstButton());
        QStringList seen;
        for (int i = 0; i < 11; ++i)
            seen << focusAfter(Qt::Key_Tab);
        const QString all = seen.join(u" | "_s);
        QCOMPARE(seen.mid(0, 3), (QStringList { u"Team Members"_s, u"Send Feedback"_s, u"Settings"_s }));
        QVERIFY2(seen[3].startsWith(lou), qPrintable(all));
        QCOMPARE(seen.mid(4, 5),
                 (QStringList { u"Saved Messages"_s, u"Radar - 1 client channels"_s, u"Zelk Agent"_s, u"Voice call"_s,
                                u"Media"_s }));
        // The newest message, Lou's, named with its author.
        QVERIFY2(seen[9].startsWith(lou + u", "_s), qPrintable(all));
        QCOMPARE(seen[10], u"Message input"_s);

        // The send button is off while there is nothing to send, and on
        // once there is, by its state; its name stays.
        const auto isSend = [](const QJsonObject& n) {
            return n.value(u"role"_s) == u"push button"_s && n.value(u"name"_s) == u"Send message"_s;
        };
        QJsonArray nodes = dump();
        QVERIFY(!nodes.isEmpty());
        QJsonObject send = findNode(nodes, isSend);
        QVERIFY2(!send.isEmpty(), "no send button on the bus");
        QVERIFY(!send.value(u"enabled"_s).toBool());
        QVERIFY(!send.value(u"sensitive"_s).toBool());
        QTest::keyClick(view.get(), Qt::Key_H);
        QTRY_VERIFY(item(u"sendKeyTarget"_s)->isEnabled());
        send = findNode(dump(), isSend);
        QVERIFY(send.value(u"enabled"_s).toBool());
        QVERIFY(send.value(u"sensitive"_s).toBool());
        // Lou's messages are list items named with her name.
        const QJsonObject received = findNode(nodes, [&](const QJsonObject& n) {
            return n.value(u"role"_s) == u"list item"_s && n.value(u"name"_s).toString().startsWith(lou + u", "_s);
        });
        QVERIFY(!received.isEmpty());

        // Under the feedback sheet the window is not showing: a reader
        // finds the sheet's controls and nothing of what it covers.
        QVERIFY(findNode(nodes,
                         [](const QJsonObject& n) {
                             return n.value(u"name"_s) == u"Team Members"_s && n.value(u"showing"_s).toBool();
                         })
                    .size()
                > 0);
        item(u"feedbackButton"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(view.get(), Qt::Key_Return);
        // In the window's overlay, not under the view.
        const auto sheet = [&] { return findQuickItem(view->contentItem(), u"feedbackView"_s); };
        QTRY_VERIFY_WITH_TIMEOUT(sheet() && sheet()->isVisible(), 10000 * kSlowdown);
        QTest::qWait(300);
        nodes = dump();
        QVERIFY(!findNode(nodes, [](const QJsonObject& n) {
                     return n.value(u"role"_s) == u"radio button"_s && n.value(u"showing"_s).toBool();
                 }).isEmpty());
        for (const QString& covered : { u"Team Members"_s, u"Message input"_s, u"Send message"_s }) {
            QVERIFY2(findNode(nodes, [&](const QJsonObject& n) { return n.value(u"name"_s) == covered; }).isEmpty(),
                     qPrintable(covered));
        }
        QVERIFY(!findNode(nodes, [&](const QJsonObject& n) {
                     return n.value(u"name"_s).toString().startsWith(lou + u", "_s);
                 }).size());
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!sheet() || !sheet()->isVisible());
        QTRY_VERIFY(!findNode(dump(), [](const QJsonObject& n) {
                         return n.value(u"name"_s) == u"Team Members"_s && n.value(u"showing"_s).toBool();
                     }).isEmpty());

        // The appearance choices: radio buttons, exactly one checked.
        model()->showSettingsPage();
        QTRY_VERIFY(item(u"pill_System"_s));
        // Scrolled into view by the keyboard, as a reader's user would.
        item(u"pill_System"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTest::qWait(500);
        nodes = dump();
        int radios = 0;
        int checked = 0;
        for (const QString& name : { u"System"_s, u"Light"_s, u"Dark"_s }) {
            const QJsonObject pill = findNode(nodes, [&](const QJsonObject& n) {
                return n.value(u"role"_s) == u"radio button"_s && n.value(u"name"_s) == name;
            });
            radios += !pill.isEmpty();
            checked += pill.value(u"checked"_s).toBool();
        }
        QCOMPARE(radios, 3);
        QCOMPARE(checked, 1);
    }

    // A filled field says what it holds as it takes the keys, and not its
    // placeholder: the display name in settings.
    void fieldsSayWhatTheyHold()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        QVERIFY(restOnFirstButton());
        model()->showSettingsPage();
        QQuickItem* name = nullptr;
        QTRY_VERIFY((name = item(u"displayNameField"_s)));
        auto* field = name->property("field").value<QQuickItem*>();
        QTRY_COMPARE(field->property("text").toString(), u"Ada Demo"_s);
        // After the page's own take of the keys as it opens; what the bus
        // says of the field once it has the keys, however late it comes.
        QTRY_VERIFY(item(u"settingsPage"_s)->isAncestorOf(view->activeFocusItem()));
        const auto heardOnField = [&] {
            reader->forget();
            field->forceActiveFocus(Qt::TabFocusReason);
            for (QJsonObject line = next(u"focus"_s); !line.isEmpty(); line = next(u"focus"_s)) {
                const QJsonObject n = line.value(u"focus"_s).toObject();
                if (n.value(u"name"_s) == u"Display Name"_s)
                    return n;
            }
            return QJsonObject();
        };
        QJsonObject heard = heardOnField();
        QCOMPARE(heard.value(u"name"_s).toString(), u"Display Name"_s);
        QCOMPARE(heard.value(u"text"_s).toString(), u"Ada Demo"_s);
        QCOMPARE(heard.value(u"line"_s).toString(), u"Ada Demo"_s);
        // Said by its description too: Orca 43 reads no line of the field
        // (Qt 6.4 gives its text attributes as empty runs), and the
        // placeholder there sounded like the field's empty prompt.
        QCOMPARE(heard.value(u"description"_s).toString(), u"Ada Demo"_s);
        // Emptied, the placeholder says what goes there.
        field->setProperty("text", QString());
        item(u"createButton"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(item(u"createButton"_s)->hasActiveFocus());
        heard = heardOnField();
        QCOMPARE(heard.value(u"description"_s).toString(), u"Your display name"_s);
    }

    // A message from someone else in the open chat is told once as a
    // notification, as drawn, while the keys stay in the composer; with the
    // keys on the newest message, the next one takes them instead.
    void arrivalsReachAReaderOnce()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        const QString lou = f->harness.server.state().user(u"usr_lou"_s)->name.value_or(QString());
        auto* composer = item(u"chatView"_s)->property("composerField").value<QQuickItem*>();
        QVERIFY(composer);
        QCOMPARE(focusOn(composer), u"Message input"_s);

        chat()->handleMessageReceived(u"chn_acme_dm_ada_lou"_s, fromLou(u"msg_live_1"_s, u"Lunch at noon?"_s));
        const QJsonObject told = next(u"notification"_s);
        QCOMPARE(told.value(u"notification"_s).toObject().value(u"name"_s).toString(), lou + u": Lunch at noon?"_s);
        QVERIFY(linesWithin(u"notification"_s, 1500).isEmpty());
        QVERIFY(composer->hasActiveFocus());

        // Keys on the newest message: the next arrival is heard as the focus.
        auto* list = item(u"chatList"_s);
        const QString newest = focusOn(list);
        // The first of today: after the day's words.
        QVERIFY2(newest.startsWith(u"Today, "_s + lou + u", Lunch at noon?"_s), qPrintable(newest));
        chat()->handleMessageReceived(u"chn_acme_dm_ada_lou"_s, fromLou(u"msg_live_2"_s, u"Or one?"_s));
        QStringList heard;
        const QList<QJsonObject> focusLines = linesWithin(u"focus"_s, 1500);
        for (const QJsonObject& line : focusLines)
            heard << line.value(u"focus"_s).toObject().value(u"name"_s).toString();
        QVERIFY2(!heard.isEmpty() && heard.last().startsWith(lou + u", Or one?"_s), qPrintable(heard.join(u" | "_s)));
        QVERIFY(linesWithin(u"notification"_s, 1000).isEmpty());
        QCOMPARE(list->property("currentIndex").toInt(), 0);
        // And the one after, while the keys are still there.
        chat()->handleMessageReceived(u"chn_acme_dm_ada_lou"_s, fromLou(u"msg_live_3"_s, u"Or two?"_s));
        QVERIFY(nextFocus().startsWith(lou + u", Or two?"_s));
    }

    // A message in another conversation, while the window is in front and
    // no desktop notification says it, is told once with the conversation
    // it went to; one the desktop shows, or one in the open chat, is not
    // told here (the desktop and the chat's own notice tell those).
    void messagesElsewhereReachAReaderOnce()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        QVERIFY(keysInComposer());
        const QString ben = f->harness.server.state().user(u"usr_ben"_s)->name.value_or(QString());
        QVERIFY(f->notifications.authStatus() != NotificationService::AuthStatus::authorized);
        struct Case {
            QString channelId;
            QString content;
            QString told;
        };
        const QList<Case> cases {
            { u"chn_acme_dm_ada_ben"_s, u"Standup moved to ten"_s, ben + u": Standup moved to ten"_s },
            { u"chn_acme_crew"_s, u"Bring snacks"_s, ben + u" in Launch crew: Bring snacks"_s },
            { u"chn_acme_general"_s, QString(), ben + u" in general channel: Sent a message"_s },
        };
        for (const Case& c : cases) {
            f->state->handleNotificationRelay(c.channelId, ben, c.content, std::nullopt, std::nullopt);
            QCOMPARE(toldWithin(1500), QStringList { c.told });
        }
        // The open chat's own: its list tells it when it arrives.
        f->state->handleNotificationRelay(u"chn_acme_dm_ada_lou"_s, ben, u"Here"_s, std::nullopt, std::nullopt);
        QVERIFY(toldWithin(1000).isEmpty());
        // With the desktop's notifications on, the desktop tells it.
        runTask(f->notifications.checkAuthorizationStatus());
        QCOMPARE(f->notifications.authStatus(), NotificationService::AuthStatus::authorized);
        f->state->handleNotificationRelay(u"chn_acme_crew"_s, ben, u"Again"_s, std::nullopt, std::nullopt);
        QVERIFY(toldWithin(1000).isEmpty());
        QCOMPARE(f->desktop->added.size(), 1);
        QVERIFY(item(u"chatView"_s)->property("composerField").value<QQuickItem*>()->hasActiveFocus());
    }

    // A send that fails is told once for each failure, and the uploads'
    // failure notice once as it appears, while the keys stay in the composer.
    void failuresReachAReaderOnce()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        QQuickItem* composer = keysInComposer();
        QVERIFY(composer);

        // The socket is gone and the fallback refused: the send fails.
        chat()->disconnectChat();
        f->harness.script(u"/api/rpc/conversation/send"_s, devserver::HttpReply::error(500, u"down"_s), {}, 2);
        for (int attempt = 0; attempt < 2; ++attempt) {
            for (const char c : "Will it go"_ba)
                QTest::keyClick(view.get(), c);
            QTest::keyClick(view.get(), Qt::Key_Return);
            QCOMPARE(toldWithin(2000), QStringList { ChatViewModel::sendFailedText() });
            QTRY_COMPARE(chat()->inputText(), u"Will it go"_s);
            chat()->setInputText(QString());
        }

        // Two pictures that fail to upload: one notice as it appears.
        f->harness.script(u"/api/upload/attachment"_s, devserver::HttpReply::error(500, u"full"_s), {}, 2);
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        screen()->handlePasteImage(picture);
        screen()->handlePasteImage(picture);
        QTRY_VERIFY(screen()->showsUploadFailure() && !screen()->isUploadingAttachments());
        QCOMPARE(toldWithin(1500), QStringList { ChatScreenController::uploadFailureText() });
        QVERIFY(composer->hasActiveFocus());
    }

    // What the person did and the server took is told once each: a reply,
    // an edit, a member added, feedback sent; a plain message, which shows
    // where the keys are, is not told.
    void ownChangesAreToldOnce()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        QQuickItem* composer = keysInComposer();
        QVERIFY(composer);
        const auto typeAndSend = [&](const QByteArray& text) {
            for (const char c : text)
                QTest::keyClick(view.get(), c);
            QTest::keyClick(view.get(), Qt::Key_Return);
        };
        const auto toldAfter = [&](const QString& expected) {
            QStringList told;
            const bool heard = QTest::qWaitFor(
                [&] {
                    told << toldWithin(300);
                    return told.contains(expected);
                },
                3000);
            told << toldWithin(1200);
            return heard ? told.filter(expected) : told;
        };
        const qsizetype count = chat()->messages().size();
        typeAndSend("Plain one");
        QTRY_VERIFY(chat()->messages().size() == count + 1 && !chat()->messages().last().isOptimistic);
        QVERIFY(toldWithin(1500).isEmpty());

        Message lous;
        for (const Message& m : chat()->messages()) {
            if (m.authorId == u"usr_lou"_s)
                lous = m;
        }
        QVERIFY(!lous.id.isEmpty());
        chat()->setReplyingTo(lous);
        (void)toldWithin(1000);
        typeAndSend("An answer");
        QCOMPARE(toldAfter(u"Reply sent"_s), QStringList { u"Reply sent"_s });

        const QString mine = chat()->messages().last().id;
        screen()->startEditing(mine);
        (void)toldWithin(1000);
        chat()->setInputText(QString());
        typeAndSend("Edited");
        QCOMPARE(toldAfter(u"Message edited"_s), QStringList { u"Message edited"_s });
        QVERIFY(composer->hasActiveFocus());
    }

    // The same for a member added to a channel Ada owns, from its panel's
    // sheet, and for feedback sent from the sidebar's sheet.
    void additionsAndFeedbackAreToldOnce()
    {
        QVERIFY(openOn(u"chn_acme_leads"_s));
        screen()->setProperty("showGroupInfo", true);
        QTRY_VERIFY(item(u"memberList"_s) && item(u"memberList"_s)->property("count").toInt() > 1);
        QObject* panel = item(u"chatView"_s)->findChild<QObject*>(u"groupInfoPanelModel"_s);
        QVERIFY(panel);
        QTRY_VERIFY(panel->property("showsAddButton").toBool());
        panel->setProperty("showAddMember", true);
        auto* sheet = panel->property("addMemberSheet").value<AddMemberModel*>();
        QVERIFY(sheet && !sheet->filteredMembers().isEmpty());
        const OrganizationMember candidate = sheet->filteredMembers().first();
        const QString name = candidate.user->name.value_or(candidate.user->email);
        (void)toldWithin(800);
        sheet->addMember(candidate.userId);
        QCOMPARE(toldWithin(2500), QStringList { name + u" added"_s });

        QObject* sidebar = nullptr;
        for (QObject* o : view->rootObject()->findChildren<QObject*>()) {
            if (o->inherits("SidebarModel"))
                sidebar = o;
        }
        QVERIFY(sidebar);
        QVERIFY(QMetaObject::invokeMethod(sidebar, "presentFeedback", Q_ARG(QQuickWindow*, view.get())));
        QObject* feedback = nullptr;
        QTRY_VERIFY([&] {
            for (QObject* o : view->rootObject()->findChildren<QObject*>()) {
                if (o->inherits("FeedbackViewModel"))
                    feedback = o;
            }
            return feedback;
        }());
        feedback->setProperty("message", u"The list jumps."_s);
        (void)toldWithin(800);
        QVERIFY(QMetaObject::invokeMethod(feedback, "submit"));
        QTRY_VERIFY(feedback->property("succeeded").toBool());
        QCOMPARE(toldWithin(1500), QStringList { feedback->property("resultText").toString() });
    }

    // A loss of the workspace's connection that lasts is told once, and its
    // end once; a drop that comes back soon is not told at all.
    void aLastingLossIsToldOnceWithItsEnd()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        QVERIFY(keysInComposer());
        WebSocketService& sockets = f->state->webSocketService();
        QTRY_VERIFY(sockets.isPresenceConnected());
        devserver::DevServer& server = f->harness.server;
        const auto port = quint16(server.baseUrl().port());
        // Virtual time runs the reconnection's back-off too.
        const auto until = [&](auto done, qint64 limitMs) {
            for (qint64 spent = 0; !done() && spent < limitMs; spent += 250) {
                f->clock.advance(250);
                QTest::qWait(20);
            }
            return done();
        };
        const auto connected = [&] { return sockets.isPresenceConnected(); };

        server.stop();
        QTRY_VERIFY(!connected());
        QCOMPARE(server.listen(port), port);
        QVERIFY(until(connected, SidebarModel::kLastingLossMs / 2));
        f->clock.advance(2 * SidebarModel::kLastingLossMs);
        QVERIFY(toldWithin(1500).isEmpty());

        server.stop();
        QTRY_VERIFY(!connected());
        QVERIFY(!until([] { return false; }, SidebarModel::kLastingLossMs + 500));
        QCOMPARE(toldWithin(1500), QStringList { SidebarModel::connectionLostText() });
        f->clock.advance(3 * SidebarModel::kLastingLossMs);
        QVERIFY(toldWithin(1000).isEmpty());
        QCOMPARE(server.listen(port), port);
        QVERIFY(until(connected, 4 * SidebarModel::kLastingLossMs));
        QCOMPARE(toldWithin(1500), QStringList { SidebarModel::connectionBackText() });
    }

    // Moving between chats, to the agent screen and to settings with the
    // keys in the screen that goes, they go straight to the next screen's
    // first stop: no focus event on a panel between, named or not.
    void keysGoStraightToTheNextScreen()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        QVERIFY(keysInComposer());
        QStringList heard;
        QStringList panels;
        const auto listen = [&](int ms) {
            QStringList step;
            for (const QJsonObject& line : linesWithin(u"focus"_s, ms * kSlowdown)) {
                const QJsonObject n = line.value(u"focus"_s).toObject();
                const QString seen = n.value(u"role"_s).toString() + u" \""_s + n.value(u"name"_s).toString() + u"\""_s;
                step << seen;
                if (n.value(u"role"_s).toString() == u"panel"_s)
                    panels << seen;
            }
            heard << step.join(u", "_s);
            return step;
        };
        for (const char* direction : { "down", "down", "up", "down" }) {
            Q_EMIT AppEvents::shared().switchChat(QString::fromLatin1(direction));
            QCOMPARE(listen(1200).join(u", "_s), u"text \"Message input\""_s);
        }
        // The agent screen: its first stop, inside it.
        model()->showRecapScreen();
        const QStringList agent = listen(2500);
        QVERIFY2(agent.size() == 1, qPrintable(heard.join(u" | "_s)));
        QVERIFY2(item(u"recapView"_s)->isAncestorOf(view->activeFocusItem()), qPrintable(heard.join(u" | "_s)));
        model()->selectConversation(u"chn_acme_dm_ada_lou"_s);
        QCOMPARE(listen(1500).join(u", "_s), u"text \"Message input\""_s);
        model()->showSettingsPage();
        QCOMPARE(listen(2000).size(), 1);
        QVERIFY(item(u"settingsPage"_s)->isAncestorOf(view->activeFocusItem()));
        model()->closeSettingsPage();
        QCOMPARE(listen(1500).join(u", "_s), u"text \"Message input\""_s);
        // No screen with a stop: the sidebar's list.
        model()->clearSelection();
        QCOMPARE(listen(1500).size(), 1);
        QVERIFY(item(u"sidebarList"_s)->isAncestorOf(view->activeFocusItem())
                || item(u"sidebarList"_s)->hasActiveFocus());
        QVERIFY2(panels.isEmpty(), qPrintable(heard.join(u" | "_s)));
    }

    // A ring is told with the key that reaches it, and that key lands on
    // Accept; each step after is heard once, and the keys come back named
    // where they were as the call's banner goes. A second ring, after the
    // first call ended, is told and reached the same way.
    void anIncomingCallIsToldWithItsKey()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        // The window's shortcuts answer only in the active window.
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QVERIFY(keysInComposer());
        devserver::CallSwitchboard& calls = f->harness.server.calls();
        QTRY_VERIFY_WITH_TIMEOUT(calls.isConnected(u"usr_ada"_s), 5000 * kSlowdown);
        // No sound devices here, which the ring says too.
        const QString ring = u"Incoming call from Ben Demo. No microphone or speaker. Press F6 to accept or decline"_s;
        const auto ringAda = [&] {
            (void)linesWithin(u"focus"_s, 300);
            calls.handle(u"usr_ben"_s, u"org_acme"_s, u"voice:call"_s, { { u"targetUserId"_s, u"usr_ada"_s } });
        };
        // The focus the bus tells of after one key, the last of them.
        const auto after = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
            QTest::keyClick(view.get(), k, modifiers);
            QStringList heard;
            for (const QJsonObject& line : linesWithin(u"focus"_s, 1000 * kSlowdown)) {
                const QJsonObject n = line.value(u"focus"_s).toObject();
                heard << n.value(u"role"_s).toString() + u" \""_s + n.value(u"name"_s).toString() + u"\""_s;
            }
            return heard;
        };

        ringAda();
        QCOMPARE(toldWithin(1500), QStringList { ring });
        QCOMPARE(after(Qt::Key_F6), QStringList { u"push button \"Accept\""_s });
        const QStringList answered = after(Qt::Key_Return);
        QVERIFY2(answered == QStringList { u"push button \"End call\""_s }, qPrintable(answered.join(u" | "_s)));
        QTRY_VERIFY(!calls.calls().isEmpty() && calls.calls().first().answered);
        (void)toldWithin(1000);
        // Ben hangs up: the keys were in the banner, and go back.
        calls.end(calls.calls().first().id, u"completed"_s);
        QCOMPARE(nextFocus(), u"Message input"_s);
        // Told in the window, outside its content; the bus's lines of it
        // went with the focus's.
        QQuickItem* told = findQuickItem(view->contentItem(), u"callAnnouncement"_s);
        QTRY_COMPARE(told->property("text").toString(), u"Call ended"_s);

        ringAda();
        QCOMPARE(toldWithin(1500), QStringList { ring });
        QCOMPARE(after(Qt::Key_F6), QStringList { u"push button \"Accept\""_s });
        QCOMPARE(after(Qt::Key_Backtab, Qt::ShiftModifier), QStringList { u"push button \"Decline\""_s });
        const QStringList declined = after(Qt::Key_Return);
        QVERIFY2(declined == QStringList { u"text \"Message input\""_s }, qPrintable(declined.join(u" | "_s)));
        QTRY_VERIFY(calls.calls().isEmpty());
        QTRY_COMPARE(told->property("text").toString(), u"Call declined"_s);
    }

    // The Team Members toggle is read with its state, which a press turns:
    // a role whose checked state the bridge sends and Orca speaks.
    void theMembersToggleIsHeardWithItsState()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        QQuickItem* toggle = item(u"membersButton"_s);
        QCOMPARE(focusOn(toggle), u"Team Members"_s);
        const auto node = [&] {
            return findNode(dump(), [](const QJsonObject& n) {
                return n.value(u"name"_s) == u"Team Members"_s && n.value(u"focused"_s).toBool();
            });
        };
        QJsonObject before = node();
        QVERIFY2(before.value(u"role"_s) == u"check box"_s || before.value(u"role"_s) == u"toggle button"_s,
                 qPrintable(before.value(u"role"_s).toString()));
        QVERIFY(!before.value(u"checked"_s).toBool());
        QTest::keyClick(view.get(), Qt::Key_Space);
        QTRY_VERIFY(node().value(u"checked"_s).toBool());
        QTest::keyClick(view.get(), Qt::Key_Space);
        QTRY_VERIFY(!node().value(u"checked"_s).toBool());
    }

    // A row's menu, opened from the keyboard, closed and opened again, is
    // the menu of the row that has the keys, named with it.
    void rowMenuFollowsTheKeys()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        auto* rows = item(u"sidebarList"_s);
        const QString first = focusOn(rows);
        QVERIFY(!first.isEmpty());
        const QString row = focusAfter(Qt::Key_Down);
        QVERIFY2(!row.isEmpty() && row != first, qPrintable(row));
        const int at = rows->property("currentIndex").toInt();
        // The entry that has the keys once the menu is open.
        const auto entryAfterMenuKey = [&] {
            QTest::keyClick(view.get(), Qt::Key_F10, Qt::ShiftModifier);
            for (QJsonObject line = next(u"focus"_s); !line.isEmpty(); line = next(u"focus"_s)) {
                const QJsonObject n = line.value(u"focus"_s).toObject();
                if (n.value(u"role"_s) == u"menu item"_s)
                    return n.value(u"name"_s).toString();
            }
            return QString();
        };
        QStringList entries;
        for (int round = 0; round < 2; ++round) {
            entries << entryAfterMenuKey();
            QCOMPARE(focusAfter(Qt::Key_Escape), row);
            QCOMPARE(rows->property("currentIndex").toInt(), at);
        }
        // "Pin Ben Demo": the entry is heard with the row it acts on.
        const QString whose = entries[0].section(u' ', 1);
        QVERIFY2(!whose.isEmpty() && row.startsWith(whose), qPrintable(entries.join(u" | "_s) + u" / "_s + row));
        QCOMPARE(entries[1], entries[0]);
    }

    // The chat pane as a reader finds it on entering: each message one item
    // whose text is not also a loose label, and the closed side panels gone.
    void chatPaneHasNoLooseLabels()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        QVERIFY(!focusOn(item(u"chatList"_s)).isEmpty());
        const QJsonArray nodes = dump();
        QStringList loose;
        QStringList panels;
        int messages = 0;
        // Depth of the list item we are inside, -1 outside.
        int inside = -1;
        for (const QJsonValue& v : nodes) {
            const QJsonObject n = v.toObject();
            const int depth = n.value(u"depth"_s).toInt();
            if (inside >= 0 && depth <= inside)
                inside = -1;
            if (!n.value(u"showing"_s).toBool())
                continue;
            const QString role = n.value(u"role"_s).toString();
            if (role == u"list item"_s && inside < 0) {
                inside = depth;
                ++messages;
            } else if (role == u"label"_s && inside >= 0) {
                loose << n.value(u"name"_s).toString();
            }
            const QString name = n.value(u"name"_s).toString();
            if (name == u"Group info"_s || name == u"Members"_s || name == u"No media yet"_s
                || (role == u"panel"_s && name == u"Media"_s))
                panels << role + u" "_s + name;
        }
        QVERIFY(messages > 0);
        QVERIFY2(loose.isEmpty(), qPrintable(loose.join(u" | "_s)));
        QVERIFY2(panels.isEmpty(), qPrintable(panels.join(u" | "_s)));
    }

    // A deleted message leaves what a reader finds: its row, once faded,
    // is nowhere in the tree that shows, and the deletion is told once.
    void aDeletedMessageLeavesTheTree()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        QVERIFY(keysInComposer());
        const QString text = u"Gone by noon"_s;
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
        QTest::keyClick(view.get(), Qt::Key_Return);
        QString id;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const Message& m : chat()->messages()) {
                    if (m.content == text && !m.isOptimistic)
                        id = m.id;
                }
                return !id.isEmpty();
            }(),
            10000);
        const auto rowsNamed = [&](const QJsonArray& nodes) {
            QStringList found;
            for (const QJsonValue& v : nodes) {
                const QJsonObject n = v.toObject();
                if (n.value(u"showing"_s).toBool() && n.value(u"name"_s).toString().contains(text))
                    found << n.value(u"role"_s).toString() + u" "_s + n.value(u"name"_s).toString();
            }
            return found;
        };
        QTRY_VERIFY(!rowsNamed(dump()).isEmpty());
        reader->forget();
        chat()->deleteMessage(id);
        QCOMPARE(toldWithin(2000), QStringList { u"Message deleted"_s });
        const QStringList left = rowsNamed(dump());
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u" | "_s)));
    }

    // Every pop-up is entered as one dialog, named with its title: a
    // pop-up's own item is a dialog of its own over the bus, heard nameless
    // before the named one unless it carries the name.
    void popUpsAreOneDialog()
    {
        QVERIFY(openOn(u"chn_acme_leads"_s));
        QObject* screen = item(u"chatView"_s)->property("controller").value<QObject*>();
        screen->setProperty("showGroupInfo", true);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"memberList"_s) && item(u"memberList"_s)->property("count").toInt() > 1, 10000);
        // The dialogs around the last focus told after the keys, pressed
        // on `press`, and the role of that focus.
        const auto openedBy = [&](QQuickItem* press, const QList<QKeyCombination>& keys) {
            (void)focusOn(press);
            reader->forget();
            QJsonObject last;
            for (const QKeyCombination k : keys) {
                QTest::keyClick(view.get(), k.key(), k.keyboardModifiers());
                const QList<QJsonObject> heard = linesWithin(u"focus"_s, 1500);
                if (!heard.isEmpty())
                    last = heard.last().value(u"focus"_s).toObject();
            }
            QTest::keyClick(view.get(), Qt::Key_Escape);
            QTest::qWait(400);
            return last;
        };
        const QKeyCombination ret(Qt::Key_Return);
        const QKeyCombination menuKey(Qt::ShiftModifier, Qt::Key_F10);
        struct Case {
            QQuickItem* press;
            QList<QKeyCombination> keys;
            // Empty for a menu, which is no dialog.
            QString dialog;
        };
        const Case cases[] = {
            { item(u"deleteButton"_s)->childItems().last(), { ret }, u"Delete this channel?"_s },
            { item(u"addButton"_s)->childItems().last(), { ret }, u"Add member"_s },
            { item(u"feedbackButton"_s), { ret }, u"Send Feedback"_s },
            // The new group's sheet, through the header's menu.
            { item(u"createButton"_s), { ret, ret }, u"New group"_s },
            { item(u"chatList"_s), { menuKey }, u"Message actions"_s },
            { item(u"emojiButton"_s), { ret }, u"Emoji picker"_s },
            { item(u"createButton"_s), { ret }, QString() },
            { item(u"sidebarList"_s), { menuKey }, QString() },
            { item(u"memberList"_s), { Qt::Key_Down, menuKey }, QString() },
        };
        for (const Case& c : cases) {
            const QJsonObject focus = openedBy(c.press, c.keys);
            const QString at = c.press->objectName() + u" "_s + c.dialog + u": "_s + QJsonDocument(focus).toJson();
            QVERIFY2(!focus.isEmpty(), qPrintable(at));
            const QJsonArray dialogs = focus.value(u"dialogs"_s).toArray();
            if (c.dialog.isEmpty()) {
                QVERIFY2(focus.value(u"role"_s) == u"menu item"_s && dialogs.isEmpty(), qPrintable(at));
            } else {
                QVERIFY2(dialogs == QJsonArray { c.dialog }, qPrintable(at));
            }
        }
    }

    // The agent screen by keys and ear: Return on its entry says which screen
    // opened; the briefing's summary and sections are one stop each, their
    // lines walked by the arrows and heard within their headings; the chat's
    // transcript is one stop too, entered at its newest line.
    void agentScreenReadsByKeys()
    {
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s));
        QCOMPARE(focusOn(item(u"agentRow"_s)), u"Zelk Agent"_s);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QCOMPARE(toldWithin(2000), QStringList { u"Zelk Agent opened"_s });
        QVERIFY(item(u"agentRow"_s)->hasActiveFocus());
        const auto shows = [&](const QString& name) { return item(name) && item(name)->isVisible(); };
        QTRY_VERIFY_WITH_TIMEOUT(shows(u"briefingContent"_s) && shows(u"chatField"_s), 10000);

        // The focus the bus tells of after one key, none when it stays.
        const auto after = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
            reader->forget();
            QTest::keyClick(view.get(), k, modifiers);
            const QList<QJsonObject> heard = linesWithin(u"focus"_s, 700);
            return heard.isEmpty() ? QJsonObject() : heard.last().value(u"focus"_s).toObject();
        };
        const auto name = [](const QJsonObject& n) { return n.value(u"name"_s).toString(); };
        const auto isIn = [](const QJsonObject& n, const QString& heading) {
            return n.value(u"within"_s).toArray().contains(heading);
        };

        QQuickItem* field = item(u"chatField"_s);
        field->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(field->hasActiveFocus());
        for (const char c : "What moved?"_ba)
            QTest::keyClick(view.get(), c);
        QTest::keyClick(view.get(), Qt::Key_Return);
        const auto lines = [&] {
            QList<QQuickItem*> out;
            for (QQuickItem* child : item(u"briefingContentTranscript"_s)->childItems()) {
                if (child->objectName() == u"chatRow"_s)
                    out << child;
            }
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 2, 10000);
        QTRY_VERIFY(!shows(u"chatPendingRow"_s));

        // Back from the field: the week's header, then the newest line.
        QJsonObject heard;
        for (int i = 0; i < 4 && !name(heard).startsWith(u"AGENT: "_s); ++i)
            heard = after(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY2(name(heard).startsWith(u"AGENT: On \"What moved?\""_s), qPrintable(name(heard)));
        QVERIFY(isIn(heard, u"Chat about today's briefing"_s));
        // The screen is heard by the name its entry and its opening give.
        QVERIFY2(isIn(heard, u"Zelk Agent"_s),
                 qPrintable(heard.value(u"within"_s).toVariant().toStringList().join(u" | "_s)));
        QCOMPARE(name(after(Qt::Key_Up)), u"YOU: What moved?"_s);
        QVERIFY(after(Qt::Key_Up).isEmpty());
        QVERIFY(name(after(Qt::Key_Down)).startsWith(u"AGENT: "_s));
        QVERIFY(after(Qt::Key_Down).isEmpty());

        // The question is no stop of its own: Shift+Tab leaves the chat.
        heard = after(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY2(isIn(heard, u"Open items"_s), qPrintable(name(heard)));
        // Tab comes back to the line last read, and the next leaves.
        QVERIFY(name(after(Qt::Key_Tab)).startsWith(u"AGENT: "_s));
        QVERIFY(!isIn(after(Qt::Key_Tab), u"Chat about today's briefing"_s));

        // Back to the summary: each section one stop, heard in its heading.
        QQuickItem* summary = item(u"briefingContentSummary"_s);
        QString summaryText;
        for (QQuickItem* child : summary->childItems())
            summaryText += child->property("text").toString();
        QVERIFY(!summaryText.isEmpty());
        field->forceActiveFocus(Qt::TabFocusReason);
        QList<QJsonObject> walked;
        for (int i = 0; i < 16 && (walked.isEmpty() || name(walked.last()) != summaryText); ++i)
            walked << after(Qt::Key_Backtab, Qt::ShiftModifier);
        QStringList sections;
        for (const QJsonObject& n : std::as_const(walked)) {
            for (const QString& heading : { u"Open items"_s, u"Key threads"_s, u"Highlights"_s }) {
                if (isIn(n, heading))
                    sections << heading;
            }
        }
        QCOMPARE(name(walked.last()), summaryText);
        QCOMPARE(sections.count(u"Open items"_s), 1);
        QCOMPARE(sections.count(u"Highlights"_s), 1);
        QVERIFY(sections.count(u"Key threads"_s) >= 1);
        // Into the highlights: the arrows walk their lines.
        heard = after(Qt::Key_Tab);
        QVERIFY2(isIn(heard, u"Highlights"_s), qPrintable(name(heard)));
        const QJsonObject second = after(Qt::Key_Down);
        QVERIFY(isIn(second, u"Highlights"_s));
        QVERIFY(name(second) != name(heard));
    }

    // Each launch card over the signed-in window keeps Tab and Shift+Tab
    // among its own buttons; closed, it leaves the keys on a named control.
    void launchCardsHoldTheKeys_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("what's new") << u"WhatsNewView"_s << QStringList { u"GOT IT"_s };
        QTest::newRow("notification prompt")
            << u"NotificationPromptOverlay"_s << QStringList { u"Enable Notifications"_s, u"Not Now"_s };
    }
    void launchCardsHoldTheKeys()
    {
        QFETCH(QString, card);
        QFETCH(QStringList, stops);
        QTemporaryDir dir;
        QFile file(dir.filePath(u"Covered.qml"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral(
                "import QtQuick\nimport Zelk.Shell\n"
                "Item {\n  required property QtObject appState\n"
                "  MainView { id: main; objectName: \"covered\"; anchors.fill: parent; appState: parent.appState }\n"
                "  Loader { id: card; objectName: \"cardLoader\"; anchors.fill: parent; active: false\n"
                "    source: \"qrc:/qt/qml/Zelk/Shell/%1.qml\" }\n"
                "  Connections { target: card.item; ignoreUnknownSignals: true\n"
                "    function onDismiss() { card.active = false; main.takeKeys() } }\n}\n")
                .arg(card == u"WhatsNewView"_s ? u"screens/WhatsNewView"_s : card)
                .toUtf8());
        file.close();
        QVERIFY(openOn(u"chn_acme_dm_ada_lou"_s, QUrl::fromLocalFile(file.fileName())));
        // Over the window once it stands, as after a launch.
        item(u"cardLoader"_s)->setProperty("active", true);
        auto* overlay = item(u"cardLoader"_s)->property("item").value<QQuickItem*>();
        QVERIFY(overlay);
        // The card took the keys as it opened.
        // It keeps them when the chat beneath takes them as it settles.
        const auto inside = [&] { return overlay->isAncestorOf(view->activeFocusItem()); };
        QTRY_VERIFY(inside());
        QTest::qWait(500);
        QVERIFY(inside());
        (void)linesWithin(u"focus"_s, 500);
        for (int i = 0; i < 2 * stops.size() + 1; ++i) {
            QTest::keyClick(view.get(), Qt::Key_Tab);
            QTest::qWait(30);
            QVERIFY2(inside(), qPrintable(view->activeFocusItem()->objectName()));
        }
        for (int i = 0; i < stops.size() + 1; ++i) {
            QTest::keyClick(view.get(), Qt::Key_Tab, Qt::ShiftModifier);
            QTest::qWait(30);
            QVERIFY2(inside(), qPrintable(view->activeFocusItem()->objectName()));
        }
        QStringList heard;
        for (const QJsonObject& line : linesWithin(u"focus"_s, 1000 * kSlowdown))
            heard << line.value(u"focus"_s).toObject().value(u"name"_s).toString();
        for (const QString& seen : std::as_const(heard))
            QVERIFY2(stops.contains(seen), qPrintable(heard.join(u" | "_s)));
        QVERIFY2(stops.size() == 1 || heard.size() >= 3, qPrintable(heard.join(u" | "_s)));
        // Keys sent to a window arrive on its next turn.
        const auto tab = [&] {
            QTest::keyClick(view.get(), Qt::Key_Tab);
            QTest::qWait(30);
        };
        for (int i = 0; i < 4 && view->activeFocusItem()->property("label").toString() != stops.last(); ++i)
            tab();
        QCOMPARE(view->activeFocusItem()->property("label").toString(), stops.last());
        reader->forget();
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_VERIFY(item(u"sidebarList"_s)->hasActiveFocus());
        // The card's own last events may still be on their way.
        QString after = nextFocus();
        while (stops.contains(after))
            after = nextFocus();
        QVERIFY2(!after.isEmpty(), "no focus told after the card closed");
    }
};

ZELK_TEST_MAIN(TestMainWindowBus)
#include "tst_main_window_bus.moc"
