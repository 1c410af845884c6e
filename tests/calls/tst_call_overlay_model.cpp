/*
 * Checks what the call banners show and say as the overlay model works it out from a call
 * repository: which banner is up, its words, the device lists, the dots and the reason for a
 * failure. Events go in through the fixture, as rings, tokens, server states, device changes and
 * clock steps, or through the model's own controls. Results are read from the model and, where a
 * control should act, from the repository and the messages sent. The model must be attached to the
 * repository and the fixture's clock before either is used.
 */
#include "CallFixture.h"

#include "calls/VoiceCallOverlayModel.h"
#include "platform/Appearance.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/Theme.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using Banner = VoiceCallOverlayModel::Banner;

namespace {

// Turns a list into plain strings with a tick after the checked row, so one comparison covers
// names, order and selection.
QStringList rows(const CallDeviceListModel& model)
{
    QStringList out;
    for (const CallDeviceListModel::Row& row : model.rows())
        out.append(row.name + (row.checked ? u" ✓"_s : QString()));
    return out;
}

} // namespace

// The banners' decisions over a repository on fakes and virtual time.
class TestCallOverlayModel : public QObject {
    Q_OBJECT

    std::unique_ptr<CallFixture> f;
    // Works on raw pointers to the fixture's repository and clock, so it is made after the fixture
    // and must be destroyed before it.
    std::unique_ptr<VoiceCallOverlayModel> model;

    // Ben rings and Ada answers: the call is connecting, then its room joins.
    void answerBen()
    {
        // The incoming banner is waited for, but after the accept the banner must have changed by
        // the time the call returns.
        f->ring(u"call_1"_s);
        QTRY_COMPARE(model->banner(), Banner::incoming);
        f->repo->acceptCall();
        QCOMPARE(model->banner(), Banner::connecting);
        f->token();
        QTRY_VERIFY(f->lastRoom() && f->lastRoom()->isConnected);
    }
    void connectBen()
    {
        // Joining the room is not enough for the connected banner; the peer's audio has to be
        // subscribed too.
        answerBen();
        f->lastRoom()->reportState(MediaConnectionState::connected);
        f->lastRoom()->subscribe();
        QTRY_COMPARE(model->banner(), Banner::connected);
    }

private Q_SLOTS:
    // Puts a fake colour scheme under the shared appearance before the first model is made, so the
    // colours tested do not depend on the desktop's setting.
    void initTestCase() { AppAppearance::setShared(new Appearance(new FakeColorScheme)); }
    void init()
    {
        f = std::make_unique<CallFixture>();
        f->make();
        model = std::make_unique<VoiceCallOverlayModel>();
        model->attach(f->repo.get(), &f->clock);
    }
    void cleanup()
    {
        model.reset();
        f.reset();
    }

    void bannerPerState()
    {
        QCOMPARE(model->banner(), Banner::none);
        QVERIFY(!model->hasCall());
        // Placing, cancelling and hanging up are done on this side, so the banner is compared at
        // once, without polling.
        f->repo->startCall(u"usr_ben"_s, u"Ben"_s);
        QCOMPARE(model->banner(), Banner::outgoing);
        QCOMPARE(model->peerName(), u"Ben"_s);
        f->repo->cancelCall();
        QCOMPARE(model->banner(), Banner::none);
        connectBen();
        QCOMPARE(model->bannerName(), u"connected"_s);
        f->repo->hangUp();
        QCOMPARE(model->banner(), Banner::none);
    }

    void statusText()
    {
        answerBen();
        // Joined, nothing heard yet.
        QTRY_COMPARE(model->statusText(), u"Waiting for Ben\u2026"_s);
        f->lastRoom()->subscribe();
        QTRY_COMPARE(model->statusText(), u"Connecting\u2026"_s);
        // With the first flag false the words are the same whatever the second says; naming the
        // peer as awaited needs the room joined first.
        QCOMPARE(VoiceCallOverlayModel::statusText(false, false, u"Ben"_s), u"Connecting\u2026"_s);
        QCOMPARE(VoiceCallOverlayModel::statusText(false, true, u"Ben"_s), u"Connecting\u2026"_s);
    }

    // What a reader is told: each state's words, and never an ellipsis
    // before the full stop the sound notice adds, which speech reads as dots.
    void spokenState()
    {
        f->repo->startCall(u"usr_ben"_s, u"Ben"_s);
        QCOMPARE(model->spokenState(), u"Calling Ben"_s);
        f->repo->cancelCall();
        // With no call the line is empty, so there is nothing to read out.
        QCOMPARE(model->spokenState(), QString());
        answerBen();
        // The banner shows these words with an ellipsis; the spoken form leaves it out.
        QTRY_COMPARE(model->spokenState(), u"Waiting for Ben"_s);
        f->lastRoom()->subscribe();
        QTRY_COMPARE(model->spokenState(), u"Connected with Ben"_s);
        // The ellipsis at the end goes, with any space after it, before the notice is joined on
        // with a full stop: "Connecting…" and "No microphone" give "Connecting. No microphone". An
        // empty notice adds no stop.
        for (const auto& [words, notice, line] :
             { std::tuple { u"Connecting\u2026"_s, u"No microphone"_s, u"Connecting. No microphone"_s },
               { u"Calling Ben"_s, QString(), u"Calling Ben"_s },
               { u"Waiting for Ben\u2026 "_s, QString(), u"Waiting for Ben"_s },
               { u"Connected with Ben"_s, u"No speaker"_s, u"Connected with Ben. No speaker"_s } })
            QCOMPARE(VoiceCallOverlayModel::spokenLine(words, notice), line);
    }

    // The words a reader hears as a call goes: why it ended, as this side
    // saw it.
    void callEndedWords_data()
    {
        QTest::addColumn<bool>("placedHere");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("words");
        QTest::newRow("completed") << true << "completed"
                                   << "Call ended";
        QTest::newRow("declined by them") << true << "declined"
                                          << "Ben declined";
        QTest::newRow("no answer") << true << "no_answer"
                                   << "No answer";
        // The same reason reads differently on each side: no_answer is "No answer" for the caller
        // and a missed call for the one who was rung.
        QTest::newRow("missed") << false << "no_answer"
                                << "Missed call from Ben";
        QTest::newRow("cancelled by them") << false << "cancelled"
                                           << "Ben cancelled the call";
        QTest::newRow("failed") << false << "error"
                                << "Call failed";
        // A reason the model does not know falls back to the words for a failure, so the reader
        // still hears that the call is over.
        QTest::newRow("unknown reason") << true << "busy"
                                        << "Call failed";
    }
    void callEndedWords()
    {
        QFETCH(bool, placedHere);
        QFETCH(QString, reason);
        // A call placed here has no id until the server's ringing state brings call_1, which the
        // end below must name. An incoming ring carries its id from the start.
        if (placedHere) {
            f->repo->startCall(u"usr_ben"_s, u"Ben"_s);
            f->callState(u"call_1"_s, u"ringing"_s);
        } else {
            f->ring(u"call_1"_s);
        }
        QVERIFY(f->repo->currentCall());
        f->ended(u"call_1"_s, reason);
        QVERIFY(!f->repo->currentCall());
        // The call is already gone when the words are read, so the peer's name and the side that
        // placed the call must outlast it.
        QTEST(model->callEndedWords(), "words");
    }

    // This side's own ends.
    void ownEndsWords()
    {
        // These ends need no answer from the server: the words are ready as soon as the decline or
        // the cancel returns.
        f->ring(u"call_1"_s);
        f->repo->declineCall();
        QCOMPARE(model->callEndedWords(), u"Call declined"_s);
        f->repo->startCall(u"usr_ben"_s, u"Ben"_s);
        f->repo->cancelCall();
        QCOMPARE(model->callEndedWords(), u"Call cancelled"_s);
    }

    void durationText_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // Minutes are not carried into hours: 3600 seconds read 60:00, and 3725 are 62 minutes and
        // 5 seconds. Seconds are padded to two digits, minutes are not.
        for (const auto& [s, t] : { std::pair { 0, "0:00" },
                                    { 59, "0:59" },
                                    { 60, "1:00" },
                                    { 3599, "59:59" },
                                    { 3600, "60:00" },
                                    { 3725, "62:05" } })
            QTest::newRow(t) << qint64(s) << QString::fromLatin1(t);
    }
    void durationText()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(VoiceCallOverlayModel::durationText(seconds), text);
    }

    void muteButtonAndDuration()
    {
        // Mute works only with a microphone present, so without this device the toggle below would
        // change nothing.
        f->fake.devices->inputs = { { u"mic"_s, u"Mic"_s, 1, true } };
        f->fake.devices->change();
        connectBen();
        QCOMPARE(model->durationText(), u"0:00"_s);
        QCOMPARE(model->muteSymbol(), u"mic.fill"_s);
        QCOMPARE(model->muteColor(), QColor(Qt::white));
        QCOMPARE(model->muteAccessibleName(), u"Mute"_s);
        model->toggleMute();
        QCOMPARE(model->muteSymbol(), u"mic.slash.fill"_s);
        QCOMPARE(model->muteColor(), Theme::systemRed(false));
        QCOMPARE(model->muteAccessibleName(), u"Unmute"_s);
        // The standard red follows the appearance while muted.
        QSignalSpy colour(model.get(), &VoiceCallOverlayModel::muteColorChanged);
        AppAppearance::shared().setForcedDark(true);
        // One change of appearance gives one signal, though the call stays muted throughout.
        QCOMPARE(colour.count(), 1);
        QCOMPARE(model->muteColor(), Theme::systemRed(true));
        // The appearance is shared by the whole process, so the forced dark is lifted again for
        // the tests that follow.
        AppAppearance::shared().setForcedDark(std::nullopt);
        model->toggleMute();
        QCOMPARE(model->muteAccessibleName(), u"Mute"_s);
        // The duration follows the fixture's clock, so 61000 ms from 0:00 read as one minute and
        // one second.
        f->clock.advance(61000);
        QTRY_COMPARE(model->durationText(), u"1:01"_s);
    }

    void checkedDeviceRows()
    {
        // The testers watch both lists through the changes below and fail the test if a signal or
        // an index breaks the rules for item models.
        QAbstractItemModelTester inputsTester(model->inputDevices());
        QAbstractItemModelTester outputsTester(model->outputDevices());
        // Two devices of one name stay two rows, told apart; nothing is
        // selected yet.
        f->fake.devices->inputs = { { u"a"_s, u"USB Mic"_s, 1, false }, { u"b"_s, u"USB Mic"_s, 2, false } };
        f->fake.devices->outputs = { { u"s"_s, u"Speakers"_s, 3, true } };
        f->fake.devices->change();
        QCOMPARE(rows(*model->inputDevices()).size(), 2);
        // With no media client device and no default, the first is chosen.
        const auto selected = f->repo->selectedInputDeviceId();
        // Either first choice is accepted here. What counts is that the tick follows the
        // repository's id and that the second of two equal names gets a number.
        QCOMPARE(rows(*model->inputDevices()),
                 selected == u"a"_s ? QStringList({ u"USB Mic ✓"_s, u"USB Mic (2)"_s })
                                    : QStringList({ u"USB Mic"_s, u"USB Mic (2)"_s }));
        // The choice is made by row but kept by id: row 1 stands for b, which the name alone could
        // not tell from a.
        model->selectInputDevice(1);
        QCOMPARE(f->repo->selectedInputDeviceId(), u"b"_s);
        QCOMPARE(rows(*model->inputDevices()), (QStringList { u"USB Mic"_s, u"USB Mic (2) ✓"_s }));
        QCOMPARE(rows(*model->outputDevices()), (QStringList { u"Speakers ✓"_s }));
        model->selectInputDevice(5); // no such row
        QCOMPARE(f->repo->selectedInputDeviceId(), u"b"_s);

        // No selected id, or one that matches no row: nothing checked.
        CallDeviceListModel list;
        QAbstractItemModelTester listTester(&list);
        const QList<PulseAudioDevice> devices { { u"a"_s, u"A"_s, 1, false }, { u"b"_s, u"B"_s, 2, false } };
        list.update(devices, std::nullopt);
        QCOMPARE(rows(list), (QStringList { u"A"_s, u"B"_s }));
        list.update(devices, u"gone"_s);
        QCOMPARE(rows(list), (QStringList { u"A"_s, u"B"_s }));
        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        list.update(devices, u"b"_s);
        QCOMPARE(changed.size(), 1); // the one row whose check moved
        // Counts from before the text is set: while the list has rows the text stays blank and no
        // signal comes, so the single signal belongs to the list becoming empty.
        QSignalSpy emptied(&list, &CallDeviceListModel::emptyTextChanged);
        list.setNoDeviceText(u"No microphone"_s);
        QCOMPARE(list.emptyText(), QString());
        // The selected id may outlast its device; with no rows there is simply nothing to check.
        list.update({}, u"b"_s);
        QCOMPARE(list.rowCount(), 0);
        QCOMPARE(emptied.size(), 1);
        QCOMPARE(list.emptyText(), u"No microphone"_s);

        // The banner's own sections say so when the machine has none.
        f->fake.devices->inputs = {};
        f->fake.devices->outputs = {};
        f->fake.devices->change();
        QCOMPARE(model->inputDevices()->emptyText(), u"No microphone"_s);
        QCOMPARE(model->outputDevices()->emptyText(), u"No speaker"_s);
    }

    // A call that would go on unheard says so in one line, and mute is off
    // without a microphone; the line goes when a device comes.
    void soundNotice_data()
    {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("speaker");
        QTest::addColumn<QString>("notice");
        QTest::newRow("both") << true << true << QString();
        QTest::newRow("no microphone") << false << true << u"No microphone"_s;
        QTest::newRow("no speaker") << true << false << u"No speaker"_s;
        QTest::newRow("neither") << false << false << u"No microphone or speaker"_s;
    }
    void soundNotice()
    {
        QFETCH(bool, microphone);
        QFETCH(bool, speaker);
        QFETCH(QString, notice);
        const QList<PulseAudioDevice> mic { { u"mic"_s, u"Mic"_s, 1, true } };
        const QList<PulseAudioDevice> spk { { u"spk"_s, u"Speakers"_s, 2, true } };
        f->fake.devices->inputs = microphone ? mic : QList<PulseAudioDevice>();
        f->fake.devices->outputs = speaker ? spk : QList<PulseAudioDevice>();
        f->fake.devices->change();
        connectBen();
        QCOMPARE(model->soundNotice(), notice);
        QCOMPARE(model->canMute(), microphone);
        // Without a microphone the toggle must leave the call as it was, so isMuted ends up equal
        // to the microphone flag.
        model->toggleMute();
        QCOMPARE(f->repo->currentCall()->isMuted, microphone);

        // Made only now, so it sees the missing devices arrive and not the setup. In the row that
        // had both from the start the notice stays empty and no signal may come.
        QSignalSpy changed(model.get(), &VoiceCallOverlayModel::soundNoticeChanged);
        f->fake.devices->inputs = mic;
        f->fake.devices->outputs = spk;
        f->fake.devices->change();
        QCOMPARE(model->soundNotice(), QString());
        QVERIFY(model->canMute());
        QCOMPARE(changed.isEmpty(), notice.isEmpty());
    }

    // A join that fails for good says why on a banner of its own, with the
    // peer, until dismissed, shown its while, or replaced by the next call.
    void aFailedJoinSaysWhy_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // A server that never answered and a lost signalling link share one text, since both mean
        // to the user that the server is silent. Code 3 gets the words about the audio.
        QTest::newRow("media server silent") << MediaError::kTimedOut << u"The call's media server did not answer"_s;
        QTest::newRow("signalling lost") << MediaError::kSignallingLost << u"The call's media server did not answer"_s;
        QTest::newRow("transport failed") << 3 << u"The call's audio could not be connected"_s;
    }
    void aFailedJoinSaysWhy()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        const MediaError error(QString(MediaError::kDomain), code, u"nothing answered"_s);
        // Three joins fail below with two attempts each, which uses up six scripts. With fewer, a
        // later attempt would find none and connect.
        f->fake.rooms->scripts = QList<FakeRoomScript>(6, { error });
        // Returns its result instead of checking it here, because the Qt Test macros normally
        // leave by a plain return, which a lambda that returns bool cannot do.
        const auto failBen = [&](const QString& callId) {
            f->ring(callId);
            if (!QTest::qWaitFor([&] { return model->banner() == Banner::incoming; }, 5000 * kSlowdown))
                return false;
            f->repo->acceptCall();
            f->token();
            // Both attempts, the retry's pause stepped through.
            return QTest::qWaitFor(
                [&] {
                    // The clock moves on every poll, because the pause begins only once the first
                    // failure has been handled; a single step made too early would not end it.
                    f->clock.advance(CallRepository::kRetryPauseMs);
                    return model->banner() == Banner::failed;
                },
                5000 * kSlowdown);
        };
        QVERIFY2(failBen(u"call_1"_s), "the join did not fail");
        // No call is left by now, so the peer's name and the reason on the banner must outlast it.
        QCOMPARE(f->stateText(), u"none"_s);
        QCOMPARE(model->bannerName(), u"failed"_s);
        QCOMPARE(model->failureText(), text);
        QCOMPARE(model->peerName(), u"Ben"_s);
        model->dismissFailure();
        QCOMPARE(model->banner(), Banner::none);
        QCOMPARE(model->failureText(), QString());

        // Shown a while by itself.
        QVERIFY2(failBen(u"call_2"_s), "the join did not fail");
        // Time alone takes the banner down here, without dismissFailure.
        f->clock.advance(VoiceCallOverlayModel::kFailureShownMs);
        QCOMPARE(model->banner(), Banner::none);

        // The next call replaces it.
        QVERIFY2(failBen(u"call_3"_s), "the join did not fail");
        // The third failure is still showing when call_4 rings. The ring also clears the failure
        // in the repository, not just the banner.
        f->ring(u"call_4"_s);
        QTRY_COMPARE(model->banner(), Banner::incoming);
        QCOMPARE(f->repo->lastFailure(), CallRepository::Failure::none);
    }

    // The sound server goes during a connected call: the call stays, and
    // nothing is sent; the device lists (emptied by the server's going) say
    // what is missing.
    void theSoundSystemStoppingKeepsTheCall()
    {
        connectBen();
        // Drops the messages from setting up the call, so the list compared below holds only what
        // losing the sound might send.
        f->takeSent();
        f->lastRoom()->loseAudio(u"Disconnected: Connection terminated"_s);
        // Nothing is expected to change, so there is nothing to poll for; the short wait gives a
        // wrong end of the call time to show.
        QTest::qWait(10);
        QCOMPARE(model->banner(), Banner::connected);
        QCOMPARE(f->stateText(), u"connected"_s);
        QCOMPARE(f->takeSent(), QStringList());
    }

    // 0, 1, 2, 3, 0 at half-second steps; a new id keeps the count, a new
    // outgoing call starts from 0.
    void dots()
    {
        f->repo->startCall(u"usr_ben"_s, u"Ben"_s);
        QList<int> seen { model->dotCount() };
        // The starting value and four steps give five readings, enough to see the count go from 3
        // back to 0.
        for (int i = 0; i < 4; ++i) {
            f->clock.advance(VoiceCallOverlayModel::kDotStepMs);
            seen.append(model->dotCount());
        }
        QCOMPARE(seen, (QList<int> { 0, 1, 2, 3, 0 }));
        f->clock.advance(VoiceCallOverlayModel::kDotStepMs);
        QCOMPARE(model->dotCount(), 1);

        QSignalSpy bannerChanged(model.get(), &VoiceCallOverlayModel::bannerChanged);
        // The server's id reaches a call that is already on show. The banner stays outgoing, so it
        // must not signal, and the dots must not jump back from 1.
        f->callState(u"call_9"_s, u"ringing"_s);
        QTRY_COMPARE(f->repo->currentCall()->id, u"call_9"_s);
        QCOMPARE(bannerChanged.size(), 0);
        QCOMPARE(model->dotCount(), 1);

        // The count stands at 1 here, so the 0 after the new call proves a reset, and the step
        // after that shows the dots running again.
        f->repo->cancelCall();
        f->repo->startCall(u"usr_ben"_s, u"Ben"_s);
        QCOMPARE(model->dotCount(), 0);
        f->clock.advance(VoiceCallOverlayModel::kDotStepMs);
        QCOMPARE(model->dotCount(), 1);
    }

    // Each control reaches its repository operation.
    void controls()
    {
        f->ring(u"call_1"_s);
        QTRY_COMPARE(model->banner(), Banner::incoming);
        model->decline();
        QCOMPARE(model->banner(), Banner::none);
        // The record was not emptied beforehand, so the message is looked for among the others
        // instead of comparing the whole list.
        QVERIFY(f->takeSent().contains(u"voice:decline call_1"_s));
        f->ring(u"call_2"_s);
        QTRY_COMPARE(model->banner(), Banner::incoming);
        model->accept();
        QCOMPARE(model->banner(), Banner::connecting);
        // Each way out fits its own stage: decline for a ringing call, hang up for an accepted
        // one, cancel for one placed here and not yet answered.
        model->hangUp();
        QCOMPARE(model->banner(), Banner::none);
        f->repo->startCall(u"usr_ben"_s, u"Ben"_s);
        model->cancel();
        QCOMPARE(model->banner(), Banner::none);
    }
};

ZELK_TEST_MAIN(TestCallOverlayModel)
#include "tst_call_overlay_model.moc"
