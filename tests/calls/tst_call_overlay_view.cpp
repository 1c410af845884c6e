// The call banners in an offscreen window over a repository on fakes: each
// button reaches its operation, a menu row selects its device, no call takes
// no height; and the screenshots of each banner in light and dark under
// <build>/screenshots/<backend>/.
#include "CallFixture.h"

#include "calls/VoiceCallOverlayModel.h"
#include "platform/Appearance.h"
#include "support/BusReader.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/IconProvider.h"

#include <QAccessible>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

ZELK_IMPORT_QML_PLUGIN(Zelk_CallsPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace Qt::StringLiterals;

class TestCallOverlayView : public QObject {
    Q_OBJECT

    std::unique_ptr<CallFixture> f;
    std::unique_ptr<QQuickView> view;
    QQuickItem* overlay = nullptr;

    VoiceCallOverlayModel* model() const { return overlay->property("model").value<VoiceCallOverlayModel*>(); }
    QQuickItem* item(const char* name) const
    {
        // The menu's rows live in its popup, outside the overlay's children.
        return view->contentItem()->findChild<QQuickItem*>(name);
    }
    void click(QQuickItem* target)
    {
        QVERIFY(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    // With the keys on `focused` when given, to show its ring.
    void shoot(const QString& name, int height = 0, const char* focused = nullptr)
    {
        if (focused)
            item(focused)->forceActiveFocus(Qt::TabFocusReason);
        QTest::qWait(150);
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/")
            + (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? u"software"_s : u"opengl"_s);
        QDir().mkpath(dir);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            view->setColor(dark ? QColor(u"#1E1E1E"_s) : QColor(u"#F2F2F2"_s));
            QTest::qWait(50);
            QImage image = view->grabWindow();
            QVERIFY(!image.isNull());
            image = image.copy(0, 0, image.width(), height ? height : int(overlay->height()) + 16);
            QVERIFY(image.save(u"%1/call_banner_%2_%3.png"_s.arg(dir, name, dark ? u"dark"_s : u"light"_s)));
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
    }
    // Top to bottom.
    static void collectRows(QQuickItem* item, QList<QQuickItem*>& rows)
    {
        if (item->objectName() == u"deviceRow"_s)
            rows.append(item);
        for (QQuickItem* child : item->childItems())
            collectRows(child, rows);
    }
    static QList<QQuickItem*> menuRows(QObject* menu)
    {
        QList<QQuickItem*> rows;
        collectRows(menu->property("contentItem").value<QQuickItem*>(), rows);
        std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        return rows;
    }
    void connect()
    {
        f->ring(u"call_1"_s);
        QTRY_COMPARE(model()->bannerName(), u"incoming"_s);
        f->repo->acceptCall();
        f->token();
        QTRY_VERIFY(f->lastRoom() && f->lastRoom()->isConnected);
        f->lastRoom()->reportState(MediaConnectionState::connected);
        f->lastRoom()->subscribe();
        QTRY_COMPARE(model()->bannerName(), u"connected"_s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every banner must draw without shaders.
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void init()
    {
        f = std::make_unique<CallFixture>();
        f->make();
        f->fake.devices->inputs
            = { { u"mic-a"_s, u"Built-in Microphone"_s, 1, true }, { u"mic-b"_s, u"USB Headset"_s, 2, false } };
        f->fake.devices->outputs
            = { { u"out-a"_s, u"Speakers"_s, 3, true }, { u"out-b"_s, u"USB Headset"_s, 4, false } };
        f->fake.devices->change();
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(u"qrc:/qt/qml"_s);
        view->engine()->addImageProvider(u"icon"_s, new IconProvider);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(ZELK_OVERLAY_HOST)));
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        QVERIFY(view->rootObject());
        overlay = view->rootObject()->findChild<QQuickItem*>(u"voiceCallOverlay"_s);
        QVERIFY(overlay);
        model()->attach(f->repo.get(), &f->clock);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown));
    }
    void cleanup()
    {
        view.reset();
        QTest::qWait(10);
        f.reset();
    }

    void noCallTakesNoHeight()
    {
        QCOMPARE(overlay->implicitHeight(), 0.0);
        QVERIFY(!overlay->isVisible());
        f->repo->startCall(u"usr_ben"_s, u"Ben"_s);
        QTRY_VERIFY(overlay->implicitHeight() > 40);
        f->repo->cancelCall();
        QTRY_COMPARE(overlay->implicitHeight(), 0.0);
    }

    // An incoming call interrupts: its banner is an alert, and its two
    // buttons are keyboard stops that Return presses.
    void incomingCallIsAnAlertWithItsButtonsInTheChain()
    {
        f->ring(u"call_1"_s);
        QQuickItem* banner = nullptr;
        QTRY_VERIFY((banner = item("incomingCallBanner")));
        QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(banner);
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        QVERIFY(alert->text(QAccessible::Name).contains(u"Incoming Call"_s));
        QQuickItem* decline = item("declineButton");
        QQuickItem* accept = item("acceptButton");
        QVERIFY(decline->activeFocusOnTab() && accept->activeFocusOnTab());
        QCOMPARE(decline->nextItemInFocusChain(true), accept);
        decline->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(view.get(), Qt::Key_Tab);
        QVERIFY(accept->hasActiveFocus());
        QCOMPARE(QAccessible::queryAccessibleInterface(accept)->text(QAccessible::Name), u"Accept"_s);
        QTest::keyClick(view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(decline->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_Return);
        QCOMPARE(f->takeSent().filter(u"decline"_s).size(), 1);
    }

    void eachButtonCallsItsOperation()
    {
        f->ring(u"call_1"_s);
        QTRY_VERIFY(item("declineButton"));
        shoot(u"incoming"_s, 0, "acceptButton");
        click(item("declineButton"));
        QCOMPARE(f->takeSent().filter(u"decline"_s).size(), 1);
        QCOMPARE(f->stateText(), u"none"_s);

        f->ring(u"call_2"_s);
        QTRY_VERIFY(item("acceptButton"));
        click(item("acceptButton"));
        QCOMPARE(f->takeSent().filter(u"voice:answer"_s).size(), 1);
        QTRY_VERIFY(item("connectingCallBanner"));
        shoot(u"connecting"_s, 0, "endButton");
        f->token();
        QTRY_COMPARE(item("connectingStatus")->property("text").toString(), u"Waiting for Ben\u2026"_s);
        QTRY_COMPARE(item("connectingStatus")->opacity(), 1.0);
        shoot(u"connecting_waiting"_s);
        click(item("endButton"));
        QCOMPARE(f->takeSent().filter(u"voice:end"_s).size(), 1);
        QCOMPARE(f->stateText(), u"none"_s);

        f->repo->startCall(u"usr_ben"_s, u"Ben"_s);
        QTRY_VERIFY(item("cancelButton"));
        f->clock.advance(1000);
        shoot(u"outgoing"_s, 0, "cancelButton");
        click(item("cancelButton"));
        QCOMPARE(f->stateText(), u"none"_s);
    }

    void connectedBannerAndDeviceMenu()
    {
        connect();
        f->clock.advance(75000);
        QTRY_COMPARE(item("callDuration")->property("text").toString(), u"1:15"_s);
        shoot(u"connected"_s, 0, "endButton");
        click(item("muteButton"));
        QVERIFY(f->repo->currentCall()->isMuted);
        QCOMPARE(item("muteButton")->property("accessibilityLabel").toString(), u"Unmute"_s);
        click(item("muteButton"));
        QVERIFY(!f->repo->currentCall()->isMuted);

        QObject* menu = item("connectedCallBanner")->property("deviceMenu").value<QObject*>();
        QVERIFY(menu);
        click(item("deviceMenuButton"));
        QTRY_VERIFY(menu->property("opened").toBool());
        shoot(u"connected_menu"_s, 200);
        QList<QQuickItem*> rows = menuRows(menu);
        QCOMPARE(rows.size(), 4);
        // The microphone section first, then the speakers.
        click(rows[1]);
        QCOMPARE(f->repo->selectedInputDeviceId(), u"mic-b"_s);
        QTRY_VERIFY(!menu->property("visible").toBool());
        click(item("deviceMenuButton"));
        QTRY_VERIFY(menu->property("opened").toBool());
        rows = menuRows(menu);
        click(rows[3]);
        QCOMPARE(f->repo->selectedOutputDeviceId(), u"out-b"_s);
        QTRY_VERIFY(!menu->property("visible").toBool());

        // A machine without a sound server: each section says it has none.
        f->fake.devices->inputs = {};
        f->fake.devices->outputs = {};
        f->fake.devices->change();
        click(item("deviceMenuButton"));
        QTRY_VERIFY(menu->property("opened").toBool());
        QCOMPARE(menuRows(menu).size(), 0);
        shoot(u"connected_menu_empty"_s, 200);
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu->property("visible").toBool());
        click(item("endButton"));
        QCOMPARE(f->stateText(), u"none"_s);
    }

    // The device menu by keyboard: it opens on its first row, Tab and the
    // arrows stay on its rows (never Mute behind it), Space chooses, Escape
    // closes it and the keys are back on its button.
    void deviceMenuByKeyboard()
    {
        connect();
        QObject* menu = item("connectedCallBanner")->property("deviceMenu").value<QObject*>();
        QQuickItem* button = item("deviceMenuButton");
        button->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_VERIFY(menu->property("opened").toBool());
        const QList<QQuickItem*> rows = menuRows(menu);
        QCOMPARE(rows.size(), 4);
        QTRY_VERIFY(rows[0]->hasActiveFocus());
        shoot(u"connected_menu_focus"_s, 200);
        for (int i = 1; i <= 5; ++i) {
            QTest::keyClick(view.get(), Qt::Key_Tab);
            QVERIFY2(rows[i % 4]->hasActiveFocus(), qPrintable(QString::number(i)));
        }
        QTest::keyClick(view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(rows[0]->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_Up);
        QVERIFY(rows[3]->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_Down);
        QTest::keyClick(view.get(), Qt::Key_Down);
        QVERIFY(rows[1]->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_Space);
        QCOMPARE(f->repo->selectedInputDeviceId(), u"mic-b"_s);
        QVERIFY(!f->repo->currentCall()->isMuted);
        QTRY_VERIFY(!menu->property("visible").toBool());
        QTRY_VERIFY(button->hasActiveFocus());

        QTest::keyClick(view.get(), Qt::Key_Space);
        QTRY_VERIFY(menu->property("opened").toBool());
        QTRY_VERIFY(menuRows(menu)[0]->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_Tab);
        QVERIFY(menuRows(menu)[1]->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());
        QTRY_VERIFY(button->hasActiveFocus());
        QVERIFY(!f->repo->currentCall()->isMuted);
        shoot(u"connected_menu_button_focus"_s);
    }

    // Neither device: the line stays one line at the sidebar's width,
    // ringing and connected.
    void noMicrophoneOrSpeakerFitsOnOneLine()
    {
        f->fake.devices->inputs = {};
        f->fake.devices->outputs = {};
        f->fake.devices->change();
        f->ring(u"call_1"_s);
        QTRY_VERIFY(item("incomingCallBanner"));
        QCOMPARE(item("bannerNotice")->property("text").toString(), u"No microphone or speaker"_s);
        QCOMPARE(item("bannerNotice")->property("lineCount").toInt(), 1);
        shoot(u"incoming_no_sound"_s);
        connect();
        QTRY_VERIFY(item("connectedCallBanner"));
        QQuickItem* notice = item("bannerNotice");
        QCOMPARE(notice->property("lineCount").toInt(), 1);
        QVERIFY(!notice->property("truncated").toBool());
        // Inside the banner, clear of its buttons, once its layout has run
        // (a loaded machine draws the new banner a frame or more later).
        QQuickItem* banner = item("connectedCallBanner");
        QQuickItem* end = item("endButton");
        const auto placed = [&] {
            const QRectF line = notice->mapRectToItem(banner, notice->boundingRect());
            const QRectF button = end->mapRectToItem(banner, end->boundingRect());
            return QRectF(0, 0, banner->width(), banner->height()).contains(line) && line.top() >= button.bottom();
        };
        QTRY_VERIFY(placed());
        click(end);
    }

    // No microphone, no speaker: the banner says so in its line and in its
    // name, and mute is off (faded, out of the Tab chain, deaf to clicks).
    void noMicrophoneOrSpeakerIsSaid()
    {
        f->fake.devices->inputs = {};
        f->fake.devices->change();
        f->ring(u"call_1"_s);
        QTRY_VERIFY(item("incomingCallBanner"));
        QCOMPARE(item("bannerNotice")->property("text").toString(), u"No microphone"_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(item("incomingCallBanner"))->text(QAccessible::Name),
                 u"Incoming Call, Ben, No microphone"_s);
        // A reader hears it with the call.
        QTRY_COMPARE(item("callAnnouncement")->property("text").toString(), u"Incoming call from Ben. No microphone"_s);
        shoot(u"incoming_no_microphone"_s);
        connect();
        QTRY_COMPARE(item("callAnnouncement")->property("text").toString(), u"Connected with Ben. No microphone"_s);
        QQuickItem* mute = item("muteButton");
        QVERIFY(!mute->isEnabled());
        QCOMPARE(QAccessible::queryAccessibleInterface(mute)->text(QAccessible::Name),
                 u"Mute, unavailable: no microphone"_s);
        click(mute);
        QVERIFY(!f->repo->currentCall()->isMuted);
        QVERIFY(item("deviceMenuButton")->nextItemInFocusChain(true) == item("endButton"));
        shoot(u"connected_no_microphone"_s);

        f->fake.devices->outputs = {};
        f->fake.devices->change();
        QTRY_COMPARE(item("bannerNotice")->property("text").toString(), u"No microphone or speaker"_s);
        shoot(u"connected_no_sound"_s);

        // A microphone arrives: the line goes and mute is back.
        f->fake.devices->inputs = { { u"mic-a"_s, u"Built-in Microphone"_s, 1, true } };
        f->fake.devices->outputs = { { u"out-a"_s, u"Speakers"_s, 3, true } };
        f->fake.devices->change();
        QTRY_VERIFY(!item("bannerNotice")->isVisible());
        QVERIFY(mute->isEnabled());
        QCOMPARE(QAccessible::queryAccessibleInterface(item("connectedCallBanner"))->text(QAccessible::Name),
                 u"Connected, Ben"_s);
        click(item("endButton"));
    }

    // A join that failed for good: its own banner with the peer and why, an
    // alert, dismissed by its button.
    void aFailedCallSaysWhy()
    {
        const MediaError silent(QString(MediaError::kDomain), MediaError::kTimedOut, u"no answer"_s);
        f->fake.rooms->scripts = { { silent }, { silent } };
        f->ring(u"call_1"_s);
        QTRY_VERIFY(item("acceptButton"));
        click(item("acceptButton"));
        f->token();
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         f->clock.advance(CallRepository::kRetryPauseMs);
                         return item("failedCallBanner") != nullptr;
                     },
                     5000 * kSlowdown),
                 "no failed banner");
        QQuickItem* banner = item("failedCallBanner");
        QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(banner);
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        QCOMPARE(alert->text(QAccessible::Name), u"Call failed, Ben, The call's media server did not answer"_s);
        shoot(u"failed"_s, 0, "dismissButton");
        QQuickItem* dismiss = item("dismissButton");
        QVERIFY(dismiss->activeFocusOnTab());
        QCOMPARE(QAccessible::queryAccessibleInterface(dismiss)->text(QAccessible::Name), u"Dismiss"_s);
        dismiss->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_VERIFY(!overlay->isVisible());
    }

    // Read over the desktop's accessibility bus, as a screen reader reads
    // it: each change of the call is told once in the banner's words, with
    // the keys left where they are, and a banner that goes with the keys
    // leaves them on a named control.
    void callChangesReachAReaderOnce()
    {
        // A session bus alone is not enough: only that entry turns the
        // bridge on, so any other run would fail to find a reader's window.
        if (!qEnvironmentVariableIsSet("ZELK_ACCESSIBILITY_BUS"))
            QSKIP("on the accessibility bus only (tst_call_overlay_bus)");
        BusReader reader(QStringLiteral(ZELK_SYSTEM_PYTHON), QStringLiteral(ZELK_ATSPI_READER));
        QVERIFY(reader.start());
        auto* field = view->rootObject()->findChild<QQuickItem*>(u"hostField"_s);
        field->forceActiveFocus(Qt::TabFocusReason);
        QCOMPARE(reader.next(u"focus"_s).value(u"focus"_s).toObject().value(u"name"_s).toString(), u"Message input"_s);

        f->ring(u"call_1"_s);
        QCOMPARE(reader.namesWithin(u"notification"_s, 1500), QStringList { u"Incoming call from Ben"_s });
        QVERIFY(field->hasActiveFocus());

        // Answered by keyboard, joined: the last word is the connection, each
        // state heard once.
        item("acceptButton")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_COMPARE(model()->bannerName(), u"connecting"_s);
        f->token();
        QTRY_VERIFY(f->lastRoom() && f->lastRoom()->isConnected);
        f->lastRoom()->reportState(MediaConnectionState::connected);
        f->lastRoom()->subscribe();
        QTRY_COMPARE(model()->bannerName(), u"connected"_s);
        QStringList joined = reader.namesWithin(u"notification"_s, 1500);
        QVERIFY2(joined.count(u"Connected with Ben"_s) == 1 && joined.last() == u"Connected with Ben"_s,
                 qPrintable(joined.join(u" | "_s)));
        QCOMPARE(joined.removeDuplicates(), 0);

        // Hung up by Ben with the keys on End call.
        item("endButton")->forceActiveFocus(Qt::TabFocusReason);
        (void)reader.namesWithin(u"focus"_s, 500);
        f->ended(u"call_1"_s, u"completed"_s);
        QTRY_VERIFY(!overlay->isVisible());
        QCOMPARE(reader.namesWithin(u"notification"_s, 1500), QStringList { u"Call ended"_s });
        QVERIFY(field->hasActiveFocus());
    }
};

ZELK_TEST_MAIN(TestCallOverlayView)
#include "tst_call_overlay_view.moc"
