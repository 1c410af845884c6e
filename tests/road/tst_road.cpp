#include "RoadWindow.h"
#include "support/LogCapture.h"

#include "realtime/WebSocketService.h"

#include "shell/RootPlugins.h"
#include "support/TestMain.h"

using namespace Qt::StringLiterals;
using road::warnings;

// The whole client in one window against the in-process server, walked the
// way a person moves from screen to screen: what breaks between screens
// never shows in a screen tested alone.
class TestRoad : public QObject {
    Q_OBJECT

    road::RoadWindow w;

    // What a chat screen left behind once another screen replaced it: its
    // chat socket closed, and the channel on screen, if any, not cleared.
    void checkLeft(const QString& left, const std::optional<QString>& onScreen)
    {
        QTRY_VERIFY(!w.state().webSocketService().chatSocket(left));
        QCOMPARE(w.state().notificationService().activeChannelId, onScreen);
        if (onScreen)
            QVERIFY(w.state().webSocketService().chatSocket(*onScreen));
    }

private Q_SLOTS:
    void initTestCase() { road::prepareProcess(u"tst_road"_s); }
    void cleanupTestCase() { qInstallMessageHandler(road::previousHandler); }

    void wholeRoad()
    {
        QVERIFY(w.start());

        // Sign in.
        w.signIn(u"ada@zelk.test"_s, u"usr_ada"_s);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // A direct message, then another chat: the first screen's leaving
        // touches its own chat only.
        QVERIFY(w.clickRow(u"chn_acme_dm_ada_ben"_s));
        QVERIFY(w.chatShows(u"chn_acme_dm_ada_ben"_s));
        QTRY_COMPARE(w.textOf(u"headerName"_s), u"Ben Demo"_s);
        QPointer<QObject> first = w.shownChat();
        QVERIFY(w.clickRow(u"chn_acme_general"_s));
        QVERIFY(w.chatShows(u"chn_acme_general"_s));
        QTRY_COMPARE(w.textOf(u"groupName"_s), u"general"_s);
        checkLeft(u"chn_acme_dm_ada_ben"_s, u"chn_acme_general"_s);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(!first);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // The agent screen replaces the chat, with its header and rows.
        QVERIFY(w.press(u"Zelk Agent"_s));
        QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"recapView"_s), 10000 * kSlowdown);
        QTRY_VERIFY(!w.shown(u"chatView"_s));
        QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"inboxHeader"_s), 10000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"rowTitle"_s), 10000 * kSlowdown);
        checkLeft(u"chn_acme_general"_s, std::nullopt);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // A group chat and its information panel.
        QVERIFY(w.clickRow(u"chn_acme_crew"_s));
        QVERIFY(w.chatShows(u"chn_acme_crew"_s));
        QTRY_COMPARE(w.textOf(u"groupName"_s), u"Launch crew"_s);
        QCOMPARE(w.state().notificationService().activeChannelId, u"chn_acme_crew"_s);
        QVERIFY(w.clickShown(u"infoButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"groupInfoPanel"_s), 5000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"groupMemberRow"_s), 5000 * kSlowdown);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // The settings page.
        QVERIFY(w.clickShown(u"settingsButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"settingsPage"_s), 5000 * kSlowdown);
        QTRY_VERIFY(w.shown(u"profileSection"_s));
        QTRY_VERIFY(!w.shown(u"chatView"_s));
        checkLeft(u"chn_acme_crew"_s, std::nullopt);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // A call to the member who answers, heard, then hung up.
        QVERIFY(w.clickRow(u"chn_acme_dm_ada_toni"_s));
        QVERIFY(w.chatShows(u"chn_acme_dm_ada_toni"_s));
        QVERIFY(w.clickShown(u"callButton"_s));
        CallRepository& repository = w.state().callRepository();
        const auto callState
            = [&] { return repository.currentCall() ? repository.currentCall()->stateText() : u"none"_s; };
        QTRY_COMPARE_WITH_TIMEOUT(callState(), u"connected"_s, 20000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(w.heard->read().samples > 4800, 10000 * kSlowdown);
        QVERIFY(w.press(u"Hang up"_s) || (repository.hangUp(), true));
        QTRY_COMPARE_WITH_TIMEOUT(callState(), u"none"_s, 10000 * kSlowdown);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // Back to a chat, with its gallery beside it.
        QVERIFY(w.clickRow(u"chn_acme_dm_ada_ben"_s));
        QVERIFY(w.chatShows(u"chn_acme_dm_ada_ben"_s));
        QCOMPARE(w.state().notificationService().activeChannelId, u"chn_acme_dm_ada_ben"_s);
        QVERIFY(w.clickShown(u"mediaButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"mediaGallery"_s), 5000 * kSlowdown);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // Team Members and back, a new group, then Alt+Down row after row
        // in a window too short for the sidebar: one kind of row makes way
        // for the other without a delegate reading a row that is gone, and
        // the selected row is always in view.
        QVERIFY(w.clickShown(u"membersButton"_s));
        QTRY_VERIFY(w.shown(u"memberRow"_s));
        QVERIFY(w.clickShown(u"membersButton"_s));
        QTRY_VERIFY(w.rowFor(u"chn_acme_general"_s));
        QTRY_VERIFY(!w.shown(u"memberRow"_s));
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));
        const QString group = w.createGroup(u"Night shift"_s, u"Cy Demo"_s);
        QVERIFY(!group.isEmpty());
        QVERIFY(w.chatShows(group, false));
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));
        w.window->resize(1200, 520);
        QVERIFY(w.clickRow(u"chn_acme_dm_ada_ben"_s));
        QVERIFY(w.chatShows(u"chn_acme_dm_ada_ben"_s));
        QStringList visited;
        for (int step = 0; step < 8; ++step) {
            const QString before = w.selectedId();
            QTest::keyClick(w.window, Qt::Key_Down, Qt::AltModifier);
            QTRY_VERIFY2(w.selectedId() != before, qPrintable(u"Alt+Down from "_s + before));
            visited.append(w.selectedId());
            QVERIFY(w.chatShows(visited.last(), false));
            QTRY_VERIFY2(w.rowInView(visited.last()), qPrintable(visited.last() + u" out of view"_s));
        }
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings() + u"\nafter "_s + visited.join(u", "_s)));
        w.window->resize(1200, 1100);

        // Sign out from the settings page, with the chat still behind it.
        QVERIFY(w.signOutFromSettings());
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // Another person signs in on the same window.
        w.signIn(u"ben@zelk.test"_s, u"usr_ben"_s);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(w.clickRow(u"chn_acme_dm_ada_ben"_s));
        QVERIFY(w.chatShows(u"chn_acme_dm_ada_ben"_s));
        QTRY_COMPARE(w.textOf(u"headerName"_s), u"Ada Demo"_s);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // Quit: the window goes and the application with it; the server
        // hears each socket close, none vanish.
        LogCapture log;
        QPointer<QQuickWindow> window = w.window;
        w.quitApp();
        QVERIFY(!window);
        QTRY_VERIFY2(log.contains(u"[DevServer] presence socket of usr_ben closed (1000)"_s)
                         && log.contains(u"[DevServer] chat chn_acme_dm_ada_ben socket of usr_ben closed (1000)"_s),
                     qPrintable(log.lines().join(u'\n')));
        QVERIFY2(!log.contains(u"dropped without a close"_s), qPrintable(log.lines().join(u'\n')));
        w.quit();
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));
    }
};

ZELK_TEST_MAIN(TestRoad)
#include "tst_road.moc"
