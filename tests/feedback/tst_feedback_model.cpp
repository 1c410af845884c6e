// The feedback sheet's model against the in-process server on virtual time:
// the body as the server's request log holds it, the states of a
// submission, the delayed close bound to its own sheet, and a request that
// outlives its sheet.
#include "support/LogCapture.h"
#include "support/MarkingTranslator.h"
#include "support/SignedInFixture.h"

#include "feedback/FeedbackViewModel.h"
#include "model/BuildInfo.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace devserver;

namespace {

// Drives FeedbackViewModel through a signed-in fixture and checks one submission from three sides:
// the model's flags and texts, the request body in the harness's log, and the reports the server
// stored. init() builds a new fixture for each test, sheet() makes a model on that fixture's
// state, submit() starts the request, and settle() runs the event loop until the model stops
// sending, so results are read after it. A reply scripted on kPath takes the place of the server's
// own. Replies arrive as the event loop runs, but the delayed close follows f->clock, which moves
// when a test advances it.
const QString kPath = QStringLiteral("/api/rpc/feedback/submit");

// A picture at ratio 2 with a mark in its far corner, which a JPEG drawn at
// the logical size would lose.
QImage markedPicture()
{
    // 200 by 120 are device pixels; at ratio 2 the logical size is 100 by 60. The mark starts at
    // (160, 90), wholly outside that smaller area.
    QImage image(QSize(200, 120), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.fillRect(QRect(160, 90, 40, 30), Qt::blue);
    }
    // Set after painting, because a painter opened on an image of ratio 2 scales its coordinates:
    // the mark at (160, 90) would land at (320, 180), off the picture.
    image.setDevicePixelRatio(2);
    return image;
}

} // namespace

class TestFeedbackModel : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> f;
    // Lives as long as the test object, so init() must clear it; otherwise a failure line from an
    // earlier test could satisfy a later check.
    LogCapture log;

    // The caller owns the model, and resetting the pointer is how a test drops a sheet in
    // mid-flight. The state is borrowed from the fixture; a test's local sheets are destroyed
    // before cleanup() resets it.
    std::unique_ptr<FeedbackViewModel> sheet(const QString& message = QStringLiteral("Hello"))
    {
        auto vm = std::make_unique<FeedbackViewModel>();
        vm->setAppState(f->state.get());
        vm->setMessage(message);
        return vm;
    }
    // Gives false on timeout, and true at once when nothing is being sent. A test that must prove
    // a request really started checks isSubmitting() first.
    bool settle(const FeedbackViewModel& vm)
    {
        return QTest::qWaitFor([&] { return !vm.isSubmitting(); }, 5000 * kSlowdown);
    }
    // Filtered by path, so that other requests in the harness's log do not disturb the counts.
    QList<HttpRequest> sent() const
    {
        QList<HttpRequest> out;
        for (const HttpRequest& r : f->harness.control().requests()) {
            if (r.path == kPath)
                out.append(r);
        }
        return out;
    }
    // With nothing sent this is an empty object, so a comparison fails with a readable message
    // where last() on an empty list would assert.
    QJsonObject lastBody() const
    {
        const QList<HttpRequest> all = sent();
        return all.isEmpty() ? QJsonObject() : SignedInFixture::bodyOf(all.last());
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<SignedInFixture>();
        log.clear();
        // Version and build number are static, shared by the whole process, and theBody() sets
        // them to empty in some rows. Qt Test calls init() before every data row, which puts them
        // back.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
        FeedbackViewModel::setBuildNumber(QStringLiteral("45"));
    }
    void cleanup() { f.reset(); }

    // Labels match whole and with their case: neither the short "feature" nor the lower-case "bug
    // report" is taken for a type.
    void typesByTheirLabels()
    {
        QCOMPARE(feedback::typeFromLabel(u"Feature Request"), FeedbackType::feature);
        QCOMPARE(feedback::typeFromLabel(u"feature"), std::nullopt);
        QCOMPARE(feedback::typeFromLabel(u"bug report"), std::nullopt);
        FeedbackViewModel vm;
        QCOMPARE(vm.typeLabels(),
                 QStringList({ QStringLiteral("Bug Report"), QStringLiteral("Feature Request"),
                               QStringLiteral("General Feedback") }));
        QCOMPARE(vm.feedbackType(), FeedbackType::bug);
        // An unknown label leaves the earlier choice standing, so the type is still the initial
        // bug.
        vm.selectType(QStringLiteral("nonsense"));
        QCOMPARE(vm.feedbackType(), FeedbackType::bug);
        QCOMPARE(FeedbackViewModel::symbolFor(QStringLiteral("General Feedback")), QStringLiteral("bubble.left"));
    }

    void theBody_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("user"); // 0 the fixture's, 1 none, 2 one without a name, 3 an empty name
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("sentMessage");
        QTest::addColumn<QString>("sentName");
        QTest::addColumn<QString>("sentVersion");

        // Leading and trailing spaces, tabs and line breaks go, but the blank line between the two
        // words' lines stays as typed.
        QTest::newRow("trimmed, inner breaks kept")
            << QStringLiteral(" \n\t It broke\n\nhere  \r\n ") << 0 << QStringLiteral("1.2.3") << QStringLiteral("45")
            << QStringLiteral("It broke\n\nhere") << QStringLiteral("Ada Demo") << QStringLiteral("1.2.3 (45)");
        QTest::newRow("no user") << QStringLiteral("x") << 1 << QStringLiteral("1.2.3") << QStringLiteral("45")
                                 << QStringLiteral("x") << QStringLiteral("unknown") << QStringLiteral("1.2.3 (45)");
        QTest::newRow("a user without a name")
            << QStringLiteral("x") << 2 << QStringLiteral("1.2.3") << QStringLiteral("45") << QStringLiteral("x")
            << QStringLiteral("unknown") << QStringLiteral("1.2.3 (45)");
        // An absent name and an empty one differ: the first is sent as "unknown", the second goes
        // out as the empty string it is.
        QTest::newRow("a user with an empty name")
            << QStringLiteral("x") << 3 << QStringLiteral("1.2.3") << QStringLiteral("45") << QStringLiteral("x")
            << QString() << QStringLiteral("1.2.3 (45)");
        // The build's own version and commit stand in for what start-up did
        // not hand over.
        QTest::newRow("no version") << QStringLiteral("x") << 0 << QString() << QStringLiteral("45")
                                    << QStringLiteral("x") << QStringLiteral("Ada Demo")
                                    << QStringLiteral("%1 (45)").arg(QStringLiteral(ZELK_TEST_VERSION));
        QTest::newRow("no build number") << QStringLiteral("x") << 0 << QStringLiteral("1.2.3") << QString()
                                         << QStringLiteral("x") << QStringLiteral("Ada Demo")
                                         << QStringLiteral("1.2.3 (%1)").arg(BuildInfo::commit());
    }
    void theBody()
    {
        QFETCH(QString, message);
        QFETCH(int, user);
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, sentMessage);
        QFETCH(QString, sentName);
        QFETCH(QString, sentVersion);
        QCoreApplication::setApplicationVersion(version);
        FeedbackViewModel::setBuildNumber(build);
        // Read before the user is replaced, since row kind 1 leaves no user to read it from.
        const QString adaEmail = f->state->currentUser()->email;
        QCOMPARE(*f->state->currentUser()->name, QStringLiteral("Ada Demo"));
        if (user == 1) {
            f->state->setCurrentUser(std::nullopt);
        } else if (user >= 2) {
            // An altered copy is set back whole, so the email survives and kinds 2 and 3 still
            // expect Ada's address. Resetting the optional gives "no name"; assigning QString()
            // gives a name that is empty.
            User nameless = *f->state->currentUser();
            if (user == 2)
                nameless.name.reset();
            else
                nameless.name = QString();
            f->state->setCurrentUser(nameless);
        }
        auto vm = sheet(message);
        vm->selectType(QStringLiteral("General Feedback"));
        vm->submit();
        QVERIFY(settle(*vm));
        QVERIFY(vm->succeeded());

        const QJsonObject body = lastBody();
        // The count catches a field that the checks below do not name. No picture was set, so
        // there is no screenshot key among the seven.
        QCOMPARE(body.size(), 7);
        for (const QJsonValue& v : body)
            QVERIFY(v.isString());
        // The label "General Feedback" travels as the short word "feedback", not as the text on
        // the pill.
        QCOMPARE(body.value(u"type").toString(), QStringLiteral("feedback"));
        QCOMPARE(body.value(u"message").toString(), sentMessage);
        QCOMPARE(body.value(u"userEmail").toString(), user == 1 ? QStringLiteral("unknown") : adaEmail);
        QCOMPARE(body.value(u"userName").toString(), sentName);
        QCOMPARE(body.value(u"appVersion").toString(), sentVersion);
        QCOMPARE(body.value(u"osVersion").toString(), FeedbackViewModel::osVersionText());
        QVERIFY(body.value(u"osVersion").toString().contains(QSysInfo::kernelVersion()));
        QCOMPARE(body.value(u"platform").toString(), QStringLiteral("Linux"));
        // The log shows what was sent; this shows that the server also accepted it and stored it
        // once.
        QCOMPARE(f->harness.server.state().feedback.reports.size(), 1);
    }

    // The build names its sources' commit, read when it was built.
    void theBuildIsNamed()
    {
        QCOMPARE(BuildInfo::version(), QStringLiteral(ZELK_TEST_VERSION));
        // Anchored at both ends: an empty commit, a shorter hash or a suffix after the twelve
        // digits fails.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(BuildInfo::commit()).hasMatch(),
                 qPrintable(BuildInfo::commit()));
    }

    void theScreenshot_data()
    {
        QTest::addColumn<bool>("withPicture");
        QTest::addColumn<bool>("include");
        QTest::newRow("included") << true << true;
        QTest::newRow("Include off") << true << false;
        QTest::newRow("no picture") << false << true;
    }
    void theScreenshot()
    {
        QFETCH(bool, withPicture);
        QFETCH(bool, include);
        auto vm = sheet();
        if (withPicture)
            vm->setScreenshot(markedPicture());
        vm->setIncludeScreenshot(include);
        vm->submit();
        QVERIFY(settle(*vm));
        QVERIFY(vm->succeeded());
        const QJsonObject body = lastBody();
        // Without a picture, or with Include off, the key is missing altogether. It may not be
        // sent empty, since the server refuses an empty screenshot.
        QCOMPARE(body.contains(u"screenshot"), withPicture && include);
        if (!body.contains(u"screenshot"))
            return;
        const QString text = body.value(u"screenshot").toString();
        // One unbroken line of Base64 with its padding kept, hence a length divisible by four. The
        // strict flag below makes a stray character fail the decoding where the default would skip
        // it.
        QVERIFY(!text.contains(u'\n'));
        QCOMPARE(text.size() % 4, 0);
        const QImage decoded = QImage::fromData(
            QByteArray::fromBase64(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors), "JPEG");
        // The device size, not the logical 100 by 60.
        QCOMPARE(decoded.size(), QSize(200, 120));
        // (190, 110) lies well inside the mark, which covers x 160 to 199 and y 90 to 119. The
        // loose limits leave room for JPEG loss on pure blue.
        const QColor corner = decoded.pixelColor(190, 110);
        QVERIFY2(corner.blue() > 200 && corner.red() < 60, qPrintable(corner.name()));
        QCOMPARE(f->harness.server.state().feedback.reports.at(0).screenshotJpeg,
                 QByteArray::fromBase64(text.toLatin1()));
    }

    void aBlankMessageHidesThePlaceholderButCannotBeSent()
    {
        auto vm = sheet(QString());
        QVERIFY(vm->showsPlaceholder());
        QVERIFY(!vm->canSubmit());
        // The placeholder follows the raw text and sending follows the trimmed text, so whitespace
        // alone hides the one without allowing the other.
        vm->setMessage(QStringLiteral("  \n \r\n\t"));
        QVERIFY(!vm->showsPlaceholder());
        QVERIFY(!vm->canSubmit());
        QVERIFY(!vm->submitEnabled());
        // Called directly, past the disabled button: the model itself has to refuse.
        vm->submit();
        QVERIFY(!vm->isSubmitting());
        // Gives a request sent by mistake the time to reach the log before the log is found empty.
        QTest::qWait(50);
        QVERIFY(sent().isEmpty());
    }

    void sendingThenSuccessThenTheCloseAfterTheDelay()
    {
        // The lambda is called on the spot to build the reply. Its 100 ms keep the request open
        // long enough to look at the sending state.
        f->harness.script(kPath, [] {
            HttpReply r = HttpReply::json(200, QJsonObject { { QStringLiteral("success"), true } });
            r.delayMs = 100;
            return r;
        }());
        auto vm = sheet();
        QSignalSpy dismissed(vm.get(), &FeedbackViewModel::dismiss);
        vm->submit();
        QVERIFY(vm->isSubmitting());
        // canSubmit() stays true while the request is under way and submitEnabled() does not, so
        // the button must follow the latter.
        QVERIFY(vm->canSubmit());
        QVERIFY(!vm->submitEnabled());
        vm->submit(); // a second press while sending is no second request
        QVERIFY(settle(*vm));
        QCOMPARE(sent().size(), 1);
        QVERIFY(vm->succeeded());
        QCOMPARE(vm->resultText(), QStringLiteral("Feedback submitted. Thank you!"));
        QVERIFY(!vm->canSubmit());
        // Success is final for this sheet: new text does not make it sendable again.
        vm->setMessage(QStringLiteral("edited after"));
        QVERIFY(!vm->canSubmit());
        // Tests the edge of the delay: one millisecond short nothing happens, and the last one
        // fires the close.
        f->clock.advance(FeedbackViewModel::kDismissDelayMs - 1);
        QCOMPARE(dismissed.count(), 0);
        f->clock.advance(1);
        QCOMPARE(dismissed.count(), 1);
    }

    void closingDuringTheWait()
    {
        auto first = sheet();
        QSignalSpy dismissed(first.get(), &FeedbackViewModel::dismiss);
        first->submit();
        QVERIFY(settle(*first));
        QVERIFY(first->succeeded());
        // close() dismisses at once while the delayed close is still pending. Running the clock
        // past the delay must not add a second signal.
        first->close();
        QCOMPARE(dismissed.count(), 1);
        f->clock.advance(FeedbackViewModel::kDismissDelayMs);
        QTest::qWait(10);
        QCOMPARE(dismissed.count(), 1);

        // Its host dropped it; one opened since must stay open.
        auto second = sheet();
        second->submit();
        QVERIFY(settle(*second));
        // Destroyed with its delayed close pending. Advancing the clock then must neither touch
        // the dead sheet nor close the third one, made in between.
        second.reset();
        auto third = sheet();
        QSignalSpy thirdDismissed(third.get(), &FeedbackViewModel::dismiss);
        f->clock.advance(FeedbackViewModel::kDismissDelayMs);
        QTest::qWait(10);
        QCOMPARE(thirdDismissed.count(), 0);
        QVERIFY(!third->hasResult());
    }

    void closingDuringTheRequest()
    {
        HttpReply failure = HttpReply::error(500, QStringLiteral("boom"));
        failure.delayMs = 150;
        f->harness.script(kPath, failure);
        auto vm = sheet();
        vm->submit();
        QVERIFY(vm->isSubmitting());
        // The sheet goes while the reply is still 150 ms away. The awaited log line proves that
        // the request ran to its end without it, and the new sheet must show no trace of that
        // result.
        vm.reset();
        auto next = sheet();
        QVERIFY(
            QTest::qWaitFor([&] { return log.contains(QStringLiteral("[Feedback] Submit failed: HTTP error: 500")); },
                            5000 * kSlowdown));
        QCOMPARE(sent().size(), 1);
        QVERIFY(!next->hasResult());
        QVERIFY(!next->isSubmitting());
    }

    void errorReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("logged");
        QTest::newRow("500") << 500 << QByteArray("{}") << QStringLiteral("HTTP error: 500");
        // A 200 is not enough: a reply without "success" fails in decoding, while "success": false
        // decodes and is then refused. The decoding row gives only the start of its text and
        // leaves the details open.
        QTest::newRow("no success") << 200 << QByteArray(R"({"issueId":"x"})") << QStringLiteral("Decoding error: ");
        QTest::newRow("success false") << 200 << QByteArray(R"({"success":false})")
                                       << QStringLiteral("The server did not accept the feedback");
    }
    // Both banner texts come from the string table.
    void theBannerTextsAreLookedUp()
    {
        // A banner text returned straight from its literal would lack the mark and compare
        // unequal.
        MarkedTexts marked;
        auto vm = sheet();
        vm->submit();
        QVERIFY(settle(*vm));
        QCOMPARE(vm->resultText(), MarkingTranslator::marked(QStringLiteral("Feedback submitted. Thank you!")));

        // Scripted only after the first sheet has settled, so that one gets the server's own
        // success and the second gets the failure.
        f->harness.script(kPath, HttpReply::error(500, QStringLiteral("down")));
        auto failing = sheet();
        failing->submit();
        QVERIFY(settle(*failing));
        QCOMPARE(failing->resultText(),
                 MarkingTranslator::marked(QStringLiteral("Failed to submit. Please try again.")));
    }

    void errorReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, logged);
        f->harness.script(kPath, HttpReply::bytes(status, reply, "application/json"));
        auto vm = sheet();
        QSignalSpy dismissed(vm.get(), &FeedbackViewModel::dismiss);
        vm->submit();
        QVERIFY(settle(*vm));
        QVERIFY(vm->hasResult());
        QVERIFY(!vm->succeeded());
        QCOMPARE(vm->resultText(), QStringLiteral("Failed to submit. Please try again."));
        QVERIFY2(log.contains(QStringLiteral("[Feedback] Submit failed: ") + logged),
                 qPrintable(log.lines().join(u'\n')));
        // Twice the delay, to show that a failure starts no delayed close at all.
        f->clock.advance(FeedbackViewModel::kDismissDelayMs * 2);
        QTest::qWait(10);
        QCOMPARE(dismissed.count(), 0);
        // The typed report is kept and can go again.
        QVERIFY(vm->canSubmit());
        QVERIFY(vm->submitEnabled());
    }

    void aSecondSubmissionAfterAnErrorSucceeds()
    {
        // The script answers the first request; the second reaches the server's own handler. That
        // is why two requests are sent but one report is stored.
        f->harness.script(kPath, HttpReply::error(503, QStringLiteral("busy")));
        auto vm = sheet();
        vm->submit();
        QVERIFY(settle(*vm));
        QVERIFY(vm->hasResult() && !vm->succeeded());
        // A changed text lets the last body be told from the first one.
        vm->setMessage(QStringLiteral("Hello again"));
        vm->submit();
        // The error banner goes as the new try starts.
        QVERIFY(vm->isSubmitting());
        QVERIFY(!vm->hasResult());
        QVERIFY(settle(*vm));
        QVERIFY(vm->succeeded());
        QCOMPARE(sent().size(), 2);
        QCOMPARE(lastBody().value(u"message").toString(), QStringLiteral("Hello again"));
        QCOMPARE(f->harness.server.state().feedback.reports.size(), 1);
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file.
ZELK_TEST_MAIN(TestFeedbackModel)
#include "tst_feedback_model.moc"
