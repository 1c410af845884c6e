// The composer's rules without a window, on virtual time: typing reports,
// the send rule, shortcodes, the text binding, pastes, the field's height,
// the lines above the bar and the send button's pulse.
#include "emoji/EmojiViewModels.h"
#include "message/composer/ChatInputController.h"
#include "message/composer/ComposerFieldController.h"
#include "message/composer/ComposerRules.h"
#include "message/composer/ComposerTexts.h"
#include "message/composer/ComposerViewModels.h"
#include "model/Conversation.h"
#include "platform/VirtualClock.h"
#include "session/EmojiRegistryStore.h"
#include "session/ShortcodeAutocomplete.h"
#include "support/TestMain.h"

#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using ShortcodeAutocomplete::Token;

namespace {

// `name` is optional so that a test can leave it out and see what the e-mail address supplies
// instead. The typing line then shows only the part before the @, the reply banner the whole
// address.
User user(const QString& id, std::optional<QString> name, const QString& email)
{
    User u;
    u.id = id;
    u.name = std::move(name);
    u.email = email;
    return u;
}

// The id is derived from the shortcode, so two emoji in one registry need different shortcodes to
// stay distinct. Only the first of the three urls is filled.
CustomEmoji custom(const QString& shortcode)
{
    CustomEmoji e;
    e.id = QStringLiteral("e-") + shortcode;
    e.packId = QStringLiteral("p1");
    e.packSlug = QStringLiteral("team");
    e.shortcode = shortcode;
    e.format = QStringLiteral("png");
    e.urls = { QStringLiteral("https://cdn.test/") + shortcode + QStringLiteral(".png"), {}, {} };
    return e;
}

// The url doubles as the id, so attachments within one message should have different urls. Leaving
// out `thumbnail` gives an attachment without a thumbnail address, not one with an empty address.
Attachment attachment(AttachmentType type, const QString& url, std::optional<QString> thumbnail = std::nullopt)
{
    Attachment a;
    a.id = url;
    a.type = type;
    a.url = url;
    a.thumbnailUrl = std::move(thumbnail);
    return a;
}

} // namespace

// Qt Test calls each private slot as a test, and a slot whose name ends in `_data` fills the table
// for the slot of the same name without that ending. Apart from `caches`, the tests build their
// own objects, so they don't depend on the order they run in.
class TestComposerRules : public QObject {
    Q_OBJECT

    QTemporaryDir caches;

    // One controller on its own clock, with its typing reports and send signals recorded. `clock`
    // is declared before `input` so that it is destroyed after it. The callbacks capture `this`,
    // so a Bar has to stay where it was built.
    struct Bar {
        VirtualClock clock;
        ChatInputController input;
        QList<bool> reports;
        int sends = 0;
        Bar()
        {
            // The clock has to be in place before the first edit, since edits schedule the typing
            // stop and the prompt's return on it. Time then passes only when a test calls
            // advance().
            input.setClock(&clock);
            input.setOnTypingChange([this](bool typing) { reports.append(typing); });
            QObject::connect(&input, &ChatInputController::send, [this] { ++sends; });
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode comes first, so that standard paths looked up from here on are the test
        // locations and not the user's own. Clearing the settings keeps values stored by an
        // earlier run out of the results.
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
    }

    // ---- Typing reports ----

    void threeEditsReportTrueThriceAndStopOnce()
    {
        Bar bar;
        // The edits fall at 0, 500 and 1000 ms and the loop ends at 1500 ms. Every edit reports
        // true again, even though typing was already reported.
        for (const char* text : { "h", "hi", "hi!" }) {
            bar.input.userEdited(QString::fromLatin1(text));
            bar.clock.advance(500);
        }
        QCOMPARE(bar.reports, (QList<bool> { true, true, true }));
        // This reaches 1999 ms after the last edit. A stop left over from the first edit would
        // have come at 2000 ms on the clock, inside this step, so an unchanged count shows that
        // each edit replaces the stop before it.
        bar.clock.advance(1499);
        QCOMPARE(bar.reports.size(), 3);
        // 500 + 1499 + 1 = 2000 ms after the last edit, the moment the stop is due.
        bar.clock.advance(1);
        QCOMPARE(bar.reports, (QList<bool> { true, true, true, false }));
        // The long wait would bring out a second stop on the virtual clock, and processEvents()
        // one queued in Qt's event loop.
        bar.clock.advance(10000);
        QCoreApplication::processEvents();
        QCOMPARE(bar.reports.size(), 4);
    }

    // Emptying the text reports false within the edit itself and cancels the stop that the first
    // letter scheduled. Otherwise a second false would follow two seconds later.
    void anEditThatEmptiesTheTextStopsAtOnce()
    {
        Bar bar;
        bar.input.userEdited(QStringLiteral("a"));
        bar.input.userEdited(QString());
        QCOMPARE(bar.reports, (QList<bool> { true, false }));
        QVERIFY(!bar.input.hasPendingTypingStop());
        // The prompt's return is still scheduled, because the emptying edit pulses it too. Once
        // that has run, a count of 0 shows that the typing stop was taken off the clock and not
        // merely ignored.
        bar.clock.advance(ChatInputController::kChevronReturnMs);
        QCOMPARE(bar.clock.pendingCount(), 0);
        bar.clock.advance(5000);
        QCOMPARE(bar.reports.size(), 2);
    }

    // Only userEdited() counts as typing. setText() and the insert methods change the same text
    // but must send no report, or starting an edit or clearing after a send would look like typing
    // to others.
    void textSetByTheProgramReportsNothingAndDoesNotPulse()
    {
        Bar bar;
        QSignalSpy scale(&bar.input, &ChatInputController::chevronScaleChanged);
        bar.input.setText(QStringLiteral("edit me")); // an edit starts
        bar.input.insertPickedEmoji(QStringLiteral("😀"));
        // The text has to end in an open token here, otherwise the commit on the next line would
        // change nothing and prove nothing.
        bar.input.setText(QStringLiteral("x :smi"));
        bar.input.commitAutocomplete(AutocompletePick::unicode(QStringLiteral("😄"), QStringLiteral("smile")));
        bar.input.setText(QString()); // a send clears it
        QVERIFY(bar.reports.isEmpty());
        QCOMPARE(scale.count(), 0);
        // Nothing on the clock means that neither a typing stop nor a prompt return was scheduled,
        // so no late effect can follow either.
        QCOMPARE(bar.clock.pendingCount(), 0);
    }

    // The scale jumps within the edit and goes back to 1.0 in a timer on the virtual clock, so
    // both values can be read without waiting.
    void aUserEditPulsesThePromptAndSettlesBack()
    {
        Bar bar;
        bar.input.userEdited(QStringLiteral("a"));
        QCOMPARE(bar.input.chevronScale(), ChatInputController::kChevronPulseScale);
        bar.clock.advance(ChatInputController::kChevronReturnMs);
        QCOMPARE(bar.input.chevronScale(), 1.0);
    }

    // The scheduled stop must carry the typing callback itself and not reach for it through the
    // controller, which is destroyed before the stop is due. Without this last false, the final
    // report would remain true after the bar closes in mid-typing.
    void aPendingStopStillRunsAfterTheBarHasGone()
    {
        // The clock and the list live outside the inner block because the callback writes to the
        // list after the controller has been destroyed.
        VirtualClock clock;
        QList<bool> reports;
        {
            ChatInputController input;
            input.setClock(&clock);
            input.setOnTypingChange([&](bool typing) { reports.append(typing); });
            input.userEdited(QStringLiteral("bye"));
        }
        clock.advance(ChatInputController::kTypingStopDelayMs);
        QCOMPARE(reports, (QList<bool> { true, false }));
    }

    // ---- Submit ----

    void submit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("canSend");
        QTest::addColumn<bool>("uploading");
        QTest::addColumn<bool>("sends");
        // canSend alone is enough: attachments that have finished uploading can go out without
        // text.
        QTest::newRow("empty, uploads done") << QString() << true << false << true;
        // The text is not trimmed, so blanks count as something to send.
        QTest::newRow("three spaces") << QStringLiteral("   ") << false << false << true;
        // A running upload does not hold back a message that has text, even with canSend false.
        QTest::newRow("text while uploading") << QStringLiteral("hi") << false << true << true;
        QTest::newRow("empty, nothing to send") << QString() << false << false << false;
    }
    void submit()
    {
        QFETCH(QString, text);
        QFETCH(bool, canSend);
        QFETCH(bool, uploading);
        QFETCH(bool, sends);
        Bar bar;
        bar.input.setText(text);
        bar.input.setCanSend(canSend);
        bar.input.setIsUploadingAttachments(uploading);
        // The rule is read in two places, on the controller and on its button model. Both have to
        // follow when the text, canSend or the upload state changes.
        QCOMPARE(bar.input.isSendEnabled(), sends);
        QCOMPARE(bar.input.sendButton()->isEnabled(), sends);
        // The spy is attached after the setup, so it counts only what submit() triggers.
        QSignalSpy animate(bar.input.sendButton(), &SendButtonModel::animationRequested);
        // submit() checks the send rule itself, so a call that doesn't come from the button, such
        // as one from the Return key, sends nothing when there is nothing to send.
        bar.input.submit();
        QCOMPARE(bar.sends, sends ? 1 : 0);
        QCOMPARE(animate.count(), sends ? 1 : 0);
        // The chat screen clears the text, not the bar.
        QCOMPARE(bar.input.text(), text);
    }

    // ---- Send button ----

    void thePulseFlagReadsFalseOnTheNextTurn()
    {
        SendButtonModel button;
        QSignalSpy animate(&button, &SendButtonModel::animationRequested);
        // The animation is requested inside the setter, while the flag is reset later through Qt's
        // event loop, not the virtual clock. That reset must not request a second animation, hence
        // the count of 1 both before and after.
        button.setSendPulse(true);
        QVERIFY(button.sendPulse());
        QCOMPARE(animate.count(), 1);
        QCoreApplication::processEvents();
        QVERIFY(!button.sendPulse());
        QCOMPARE(animate.count(), 1);
    }

    // A new button model starts out disabled. click() checks the state itself and then emits the
    // action and the animation together, so a refused click must not animate either.
    void aClickOnADisabledButtonDoesNothing()
    {
        SendButtonModel button;
        QSignalSpy action(&button, &SendButtonModel::action);
        QSignalSpy animate(&button, &SendButtonModel::animationRequested);
        button.click();
        QCOMPARE(action.count(), 0);
        QCOMPARE(animate.count(), 0);
        button.setIsEnabled(true);
        button.click();
        QCOMPARE(action.count(), 1);
        QCOMPARE(animate.count(), 1);
        QCOMPARE(button.accessibleName(), QStringLiteral("Send message"));
    }

    // ---- Shortcodes ----

    void queryBeforeCursor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        // A token is the query without its colon, the colon's index and the length with the colon.
        // In "hi :smi" the colon is at 3 and ":smi" is 4 long, giving { "smi", 3, 4 }. Start and
        // length mark exactly the piece a commit replaces.
        QTest::addColumn<std::optional<Token>>("token");
        const QString smile = QStringLiteral("hi :smi");
        QTest::newRow("cursor 0") << smile << 0 << std::optional<Token>();
        // The text is 7 long, so 7 is the last valid cursor. Positions outside the text give no
        // token instead of being moved to its edge.
        QTest::newRow("past the end") << smile << 8 << std::optional<Token>();
        QTest::newRow("space before colon") << smile << 7 << std::optional(Token { QStringLiteral("smi"), 3, 4 });
        QTest::newRow("line break before colon")
            << QStringLiteral("hi\n:ok") << 6 << std::optional(Token { QStringLiteral("ok"), 3, 3 });
        // A blank between the colon and the cursor ends the token, so the colon is no longer open.
        QTest::newRow("space inside") << QStringLiteral(":a b") << 4 << std::optional<Token>();
        // Positions count UTF-16 units and the emoji takes two, so cursor 3 falls between its
        // halves. The lookup must give no token there and must not cut the pair apart.
        QTest::newRow("half a surrogate pair")
            << QStringLiteral(":a") + QString::fromUtf8("😀") << 3 << std::optional<Token>();
        // The colon has to stand at the start of the text or after white space. A letter, an emoji
        // or another colon in front of it keeps the token from opening.
        QTest::newRow("colon after a letter") << QStringLiteral("a:smi") << 5 << std::optional<Token>();
        QTest::newRow("colon at the very start")
            << QStringLiteral(":smi") << 4 << std::optional(Token { QStringLiteral("smi"), 0, 4 });
        QTest::newRow("empty query") << QStringLiteral("go :") << 4 << std::optional<Token>();
        QTest::newRow("a colon alone") << QStringLiteral(":") << 1 << std::optional<Token>();
        QTest::newRow("colon and s") << QStringLiteral(":s") << 2 << std::optional(Token { QStringLiteral("s"), 0, 2 });
        // What follows the cursor plays no part: only ":ab" is looked at and " cd" is ignored.
        QTest::newRow("cursor mid-text") << QStringLiteral(":ab cd") << 3
                                         << std::optional(Token { QStringLiteral("ab"), 0, 3 });
        const QString grin = QString::fromUtf8("😀");
        // The emoji fills 0 and 1, the blank is 2 and the colon 3, so the cursor after "sm" is 6.
        // Counting characters instead of UTF-16 units would put the start at 2.
        QTest::newRow("emoji, blank, colon")
            << grin + QStringLiteral(" :sm") << 6 << std::optional(Token { QStringLiteral("sm"), 3, 3 });
        QTest::newRow("colon right after an emoji") << grin + QStringLiteral(":sm") << 5 << std::optional<Token>();
        QTest::newRow("emoji after the colon") << QStringLiteral(":") + grin << 3 << std::optional<Token>();
        QTest::newRow("two colons") << QStringLiteral("::") << 2 << std::optional<Token>();
        QTest::newRow("two colons, sm") << QStringLiteral("::sm") << 4 << std::optional<Token>();
        // Shortcodes are not limited to letters: a plus sign and digits belong to the query as
        // well.
        QTest::newRow("plus one") << QStringLiteral(":+1") << 3 << std::optional(Token { QStringLiteral("+1"), 0, 3 });
        QTest::newRow("negative cursor") << smile << -1 << std::optional<Token>();
        // The closing colon is the nearest one before the cursor and has nothing after it, so a
        // finished custom emoji doesn't open the suggestions again.
        QTest::newRow("after a custom pick") << QStringLiteral("hi :party:") << 10 << std::optional<Token>();
    }
    void queryBeforeCursor()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(std::optional<Token>, token);
        QCOMPARE(ShortcodeAutocomplete::queryBeforeCursor(text, cursor), token);
    }

    void theQueryFollowsTheEndOfTheText()
    {
        Bar bar;
        // The controller looks for a token at the end of its text and shows "none" as an empty
        // string, which is also what hides the strip.
        bar.input.setText(QStringLiteral("hey :smi"));
        QCOMPARE(bar.input.shortcodeQuery(), QStringLiteral("smi"));
        bar.input.setText(QStringLiteral("hey a:smi"));
        QCOMPARE(bar.input.shortcodeQuery(), QString());
        // Only the end counts, wherever the insertion point is.
        bar.input.setText(QStringLiteral(":smi more"));
        QCOMPARE(bar.input.shortcodeQuery(), QString());
    }

    // The token is replaced together with its colon: in "hey :smi" the 4 units from index 4 on
    // give way to the emoji. No blank is added after it.
    void committingReplacesTheTokenAndHidesTheStrip()
    {
        Bar bar;
        bar.input.setText(QStringLiteral("hey :smi"));
        bar.input.commitAutocomplete(AutocompletePick::unicode(QStringLiteral("😄"), QStringLiteral("smile")));
        QCOMPARE(bar.input.text(), QStringLiteral("hey 😄"));
        QCOMPARE(bar.input.shortcodeQuery(), QString());

        bar.input.setText(QStringLiteral("look :par"));
        // A custom emoji has no character of its own, so its shortcode goes into the text between
        // two colons.
        bar.input.commitAutocomplete(AutocompletePick::custom(custom(QStringLiteral("partyparrot"))));
        QCOMPARE(bar.input.text(), QStringLiteral("look :partyparrot:"));

        // No open token any more: nothing changes.
        bar.input.commitAutocomplete(QStringLiteral("😄"));
        QCOMPARE(bar.input.text(), QStringLiteral("look :partyparrot:"));
    }

    // Picked emoji are appended without a blank in between, and both insert methods close the
    // picker.
    void pickedEmojiGoAtTheEndAndCloseThePicker()
    {
        Bar bar;
        bar.input.setText(QStringLiteral("hello world"));
        bar.input.setShowEmojiPicker(true);
        bar.input.insertPickedEmoji(QStringLiteral("👍"));
        QCOMPARE(bar.input.text(), QStringLiteral("hello world👍"));
        QVERIFY(!bar.input.showEmojiPicker());
        // Opened again, so that the second insert has a picker to close.
        bar.input.setShowEmojiPicker(true);
        bar.input.insertPickedCustomEmoji(QStringLiteral("partyparrot"));
        QCOMPARE(bar.input.text(), QStringLiteral("hello world👍:partyparrot:"));
        QVERIFY(!bar.input.showEmojiPicker());
    }

    void suggestionsPutWorkspaceEmojiFirstAndStopAtEight()
    {
        // The store gets the test's temporary directory as its path, so its files stay apart from
        // the user's and go away with the test object.
        EmojiRegistryStore store(EmojiRegistryStore::Environment { nullptr, nullptr, caches.path() });
        EmojiRegistry registry;
        registry.emojis = { custom(QStringLiteral("smirkcat")), custom(QStringLiteral("party")) };
        store.apply(registry);
        // The query is in capitals and the shortcode in small letters, so this also covers
        // matching without regard to case.
        const QList<AutocompletePick> picks = ShortcodeAutocomplete::suggestions(QStringLiteral("SMI"), store);
        QVERIFY(!picks.isEmpty());
        QVERIFY(picks.size() <= ShortcodeAutocomplete::kMaxSuggestions);
        QVERIFY(picks.first().isCustom());
        QCOMPARE(picks.first().shortcode(), QStringLiteral("smirkcat"));
        // "party" doesn't match "smi", so "smirkcat" must be the only workspace emoji and the rest
        // has to come from the built-in set.
        for (const AutocompletePick& p : picks.mid(1))
            QVERIFY(!p.isCustom());
        // One letter matches more emoji than the strip may show, so the list must be exactly as
        // long as the limit.
        QCOMPARE(ShortcodeAutocomplete::suggestions(QStringLiteral("s"), store).size(),
                 ShortcodeAutocomplete::kMaxSuggestions);
        // An empty query means no suggestions, not the whole set.
        QVERIFY(ShortcodeAutocomplete::suggestions(QString(), store).isEmpty());

        ShortcodeAutocompleteModel strip;
        strip.setStore(&store);
        strip.setQuery(QStringLiteral("smi"));
        QSignalSpy committed(&strip, &ShortcodeAutocompleteModel::committed);
        // Row 0 is the workspace emoji. The signal carries the finished text with both colons,
        // ready to be inserted as it is.
        strip.commit(0);
        QCOMPARE(committed.count(), 1);
        QCOMPARE(committed.first().first().toString(), QStringLiteral(":smirkcat:"));
    }

    // ---- The field ----

    void aLateBindingNeverOverwritesANewerEdit()
    {
        // edited() returns the text for the owner and remembers it as on its way. bindingChanged()
        // takes the owner's value and the field's text, and returns what to write into the field,
        // or nullopt to leave it. A value still on its way is only an echo of the user's own
        // typing, so "a" arriving while the field holds "ab" must not remove the b.
        Composer::TextBindingSync sync;
        QCOMPARE(sync.edited(QStringLiteral("a")), QStringLiteral("a"));
        QCOMPARE(sync.edited(QStringLiteral("ab")), QStringLiteral("ab"));
        // The owner re-renders with the first letter only.
        QCOMPARE(sync.bindingChanged(QStringLiteral("a"), QStringLiteral("ab")), std::nullopt);
        QCOMPARE(sync.bindingChanged(QStringLiteral("ab"), QStringLiteral("ab")), std::nullopt);
        // Both echoes have come back, so none is left that could be mistaken for a later change by
        // the owner.
        QVERIFY(sync.pushedValues().isEmpty());
        // Cleared after a send: pushed into the field.
        sync.edited(QStringLiteral("abc"));
        // The empty text was not among the edits, so it is a real change and goes into the field.
        // It also drops the outstanding "abc", whose echo is no longer expected.
        QCOMPARE(sync.bindingChanged(QString(), QStringLiteral("abc")), std::optional(QString()));
        QVERIFY(sync.pushedValues().isEmpty());
    }

    void keys_data()
    {
        // Key, modifiers and action travel as plain ints and are turned back into Qt's types in
        // the test.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("action");
        const int submit = int(Composer::KeyAction::submit);
        QTest::newRow("Return") << int(Qt::Key_Return) << 0 << submit;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << submit;
        // Of the modifiers tried with Return, only Shift changes the outcome. It also wins when
        // Ctrl is held with it.
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << submit;
        QTest::newRow("Alt+Return") << int(Qt::Key_Return) << int(Qt::AltModifier) << submit;
        QTest::newRow("Meta+Return") << int(Qt::Key_Return) << int(Qt::MetaModifier) << submit;
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier)
                                      << int(Composer::KeyAction::newline);
        QTest::newRow("Shift+Ctrl+Enter")
            << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::ControlModifier) << int(Composer::KeyAction::newline);
        QTest::newRow("Tab") << int(Qt::Key_Tab) << 0 << int(Composer::KeyAction::focusNext);
        QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier)
                                  << int(Composer::KeyAction::focusNext);
        // Qt usually delivers Shift+Tab as Key_Backtab, but Key_Tab with Shift can arrive too, so
        // both must move the focus backwards.
        QTest::newRow("Backtab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier)
                                 << int(Composer::KeyAction::focusPrevious);
        QTest::newRow("Shift+Tab") << int(Qt::Key_Tab) << int(Qt::ShiftModifier)
                                   << int(Composer::KeyAction::focusPrevious);
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << int(Composer::KeyAction::none);
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, action);
        QCOMPARE(int(Composer::keyAction(key, Qt::KeyboardModifiers(modifiers))), action);
    }

    void composerHeight_data()
    {
        QTest::addColumn<qreal>("used");
        QTest::addColumn<int>("height");
        // A fractional line height makes the rounding visible: the height is 6 plus the text,
        // rounded up. An empty field still gets one line, 6 + 17.4 = 23.4, so 24, and three lines
        // give 58.2, so 59.
        const qreal line = 17.4;
        QTest::newRow("empty") << qreal(0) << int(std::ceil(6 + line));
        QTest::newRow("three lines") << 3 * line << int(std::ceil(6 + 3 * line));
        // Seven lines would need 127.8, but the text counts for at most five, so the field stays
        // at 6 + 87 = 93.
        QTest::newRow("seven lines") << 7 * line << int(std::ceil(6 + 5 * line));
    }
    void composerHeight()
    {
        QFETCH(qreal, used);
        QFETCH(int, height);
        QCOMPARE(Composer::composerHeight(17.4, used), height);
    }

    void paste_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("withImage");
        QTest::addColumn<QList<QUrl>>("files");
        QTest::addColumn<bool>("image");
        // The ending is in capitals on purpose: media files are recognised whatever the case of
        // their ending.
        const QUrl png = QUrl::fromLocalFile(QStringLiteral("/tmp/Shot.PNG"));
        const QUrl mov = QUrl::fromLocalFile(QStringLiteral("/tmp/clip.mov"));
        const QUrl txt = QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"));
        const QUrl heif = QUrl::fromLocalFile(QStringLiteral("/tmp/a.heif"));
        const QUrl remote(QStringLiteral("https://example.test/cat.png"));
        // Files are judged one by one: the text file is left out, while the two around it still
        // arrive, in their original order.
        QTest::newRow("two media files, one in capitals")
            << QList<QUrl> { png, txt, mov } << false << QList<QUrl> { png, mov } << false;
        QTest::newRow("a text file alone") << QList<QUrl> { txt } << false << QList<QUrl>() << false;
        QTest::newRow("heif is no media") << QList<QUrl> { heif } << false << QList<QUrl>() << false;
        QTest::newRow("an image") << QList<QUrl>() << true << QList<QUrl>() << true;
        // When files and image data come together, only the files are taken, so that one paste
        // does not attach twice.
        QTest::newRow("files win over an image") << QList<QUrl> { mov } << true << QList<QUrl> { mov } << false;
        QTest::newRow("plain text") << QList<QUrl>() << false << QList<QUrl>() << false;
        QTest::newRow("a remote URL ignored") << QList<QUrl> { remote } << false << QList<QUrl>() << false;
    }
    void paste()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, withImage);
        QFETCH(QList<QUrl>, files);
        QFETCH(bool, image);
        QMimeData data;
        // Every row carries text too, so media must be found even when the clipboard also offers
        // plain text.
        data.setText(QStringLiteral("plain"));
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (withImage) {
            // A new QImage holds undefined pixels until it is filled. Unlike QPixmap, it needs no
            // GUI application.
            QImage picture(4, 4, QImage::Format_ARGB32);
            picture.fill(Qt::red);
            data.setImageData(picture);
        }
        ComposerFieldController field;
        QSignalSpy dropped(&field, &ComposerFieldController::fileDropped);
        QSignalSpy pasted(&field, &ComposerFieldController::imagePasted);
        const bool handled = field.paste(&data);
        QList<QUrl> got;
        // The signal fires once per file, so the list is put together from the first argument of
        // each emission.
        for (const QList<QVariant>& args : dropped)
            got.append(args.first().toUrl());
        QCOMPARE(got, files);
        QCOMPARE(pasted.count(), image ? 1 : 0);
        // Otherwise the text area pastes the text itself.
        QCOMPARE(handled, !files.isEmpty() || image);
    }

    // ---- Lines above the bar ----

    void typingText_data()
    {
        QTest::addColumn<ChannelType>("type");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("text");
        // A direct message has only one other side, so the name is left out even though u1 is
        // known.
        QTest::newRow("direct message") << ChannelType::dm << QStringList { "u1" } << "TYPING...";
        // Ids that match nobody are skipped. With no name left, the line falls back to the general
        // text.
        QTest::newRow("unknown typists") << ChannelType::group << QStringList { "x", "y" } << "TYPING...";
        QTest::newRow("one typist") << ChannelType::group << QStringList { "u1" } << "Ada IS TYPING...";
        QTest::newRow("two typists") << ChannelType::publicChannel << QStringList { "u1", "u2" }
                                     << "Ada, bob ARE TYPING...";
        // w1 is not in the conversation's own member list and is found only among the workspace
        // members.
        QTest::newRow("workspace member") << ChannelType::privateChannel << QStringList { "w1" } << "Cy IS TYPING...";
        // w2 is listed but has no user, so it yields no name. The verb follows the names found,
        // not the ids given: two ids, yet "Ada IS".
        QTest::newRow("workspace member without user")
            << ChannelType::group << QStringList { "w2", "u1" } << "Ada IS TYPING...";
    }
    void typingText()
    {
        QFETCH(ChannelType, type);
        QFETCH(QStringList, ids);
        QFETCH(QString, text);
        Conversation::Fields fields;
        fields.id = QStringLiteral("c1");
        fields.type = type;
        fields.members
            = QList<User> { user("u1", QStringLiteral("Ada"), "ada@x.test"), user("u2", std::nullopt, "bob@x.test") };
        const auto conversation = Conversation::create(fields);
        OrganizationMember withUser;
        withUser.userId = QStringLiteral("w1");
        withUser.user = user("w1", QStringLiteral("Cy"), "cy@x.test");
        OrganizationMember withoutUser;
        withoutUser.userId = QStringLiteral("w2");
        QCOMPARE(ComposerTexts::typingText(ids, conversation.get(), { withUser, withoutUser }), text);
        // Without a conversation there is nowhere to look up names, so every row must get the
        // general text.
        QCOMPARE(ComposerTexts::typingText(ids, nullptr, {}), QStringLiteral("TYPING..."));
    }

    void replyBanner_data()
    {
        QTest::addColumn<std::optional<User>>("author");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QList<Attachment>>("attachments");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("thumbnail");
        // `thumbnail` is the address picked from the message, `source` the one the banner will
        // really load. They differ when the picked address has a scheme the banner refuses.
        QTest::addColumn<QString>("source");
        const auto ada = std::optional(user("u1", QStringLiteral("Ada"), "ada@x.test"));
        const QString full = QStringLiteral("https://cdn.test/full.png");
        const QString thumb = QStringLiteral("https://cdn.test/thumb.png");
        // A video offers no thumbnail here, so only its symbol is shown. Without an author the
        // name becomes "Unknown".
        QTest::newRow("no author, video only")
            << std::optional<User>() << QString()
            << QList<Attachment> { attachment(AttachmentType::video, QStringLiteral("https://cdn.test/v.mp4")) }
            << "Unknown"
            << "video.fill" << QString() << QString();
        QTest::newRow("author without a name, bad thumbnail address")
            << std::optional(user("u2", std::nullopt, "bob@x.test")) << QString()
            << QList<Attachment> { attachment(AttachmentType::image, full, QStringLiteral("http://[bad")) }
            << "bob@x.test"
            << "photo.fill" << full << full;
        // The video comes first, yet the image supplies the thumbnail, so the search goes past
        // attachments that are no image. Text in the message leaves the symbol empty.
        QTest::newRow("text with an image")
            << ada << QStringLiteral("look")
            << QList<Attachment> { attachment(AttachmentType::video, QStringLiteral("https://cdn.test/v.mp4")),
                                   attachment(AttachmentType::image, full, thumb) }
            << "Ada" << QString() << thumb << thumb;
        // This address does parse, so it is picked and there is no fallback to the full image.
        // hasThumbnail() is then true while the source stays empty, and nothing is read from disk.
        QTest::newRow("a local file is never loaded")
            << ada << QString()
            << QList<Attachment> { attachment(AttachmentType::image, full, QStringLiteral("file:///etc/passwd")) }
            << "Ada"
            << "photo.fill"
            << "file:///etc/passwd" << QString();
        // Without a thumbnail the attachment's own url is picked, and the same limit on schemes
        // applies to it.
        QTest::newRow("nor a resource") << ada << QString()
                                        << QList<Attachment> { attachment(AttachmentType::image,
                                                                          QStringLiteral("qrc:/x.png")) }
                                        << "Ada"
                                        << "photo.fill"
                                        << "qrc:/x.png" << QString();
    }
    void replyBanner()
    {
        QFETCH(std::optional<User>, author);
        QFETCH(QString, content);
        QFETCH(QList<Attachment>, attachments);
        QFETCH(QString, name);
        QFETCH(QString, symbol);
        QFETCH(QString, thumbnail);
        QFETCH(QString, source);
        Message message;
        message.id = QStringLiteral("m1");
        message.author = author;
        message.content = content;
        message.attachments = attachments;
        ReplyBannerModel banner;
        // The model takes a QVariant holding an optional message, so the optional has to be
        // wrapped and not the bare Message.
        banner.setMessageValue(QVariant::fromValue(std::optional(message)));
        QCOMPARE(banner.authorName(), name);
        QCOMPARE(banner.previewSymbol(), symbol);
        // Compared with the message's own preview, so the banner can't drift into wording of its
        // own.
        QCOMPARE(banner.previewText(), message.previewText());
        QCOMPARE(ComposerTexts::replyThumbnailURL(message).value_or(QUrl()).toString(), thumbnail);
        QCOMPARE(banner.hasThumbnail(), !thumbnail.isEmpty());
        QCOMPARE(banner.thumbnailSource().toString(), source);
    }

    void theTileTexts()
    {
        ComposerStrings strings;
        QCOMPARE(strings.failed(), QStringLiteral("Failed"));
        // The reason is put into the sentence unchanged.
        QCOMPARE(strings.uploadFailed(QStringLiteral("Too large")), QStringLiteral("Upload failed: Too large"));
        QCOMPARE(strings.placeholder(), QStringLiteral("TYPE_MESSAGE..."));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included at the end, after the
// full class definition.
ZELK_TEST_GUILESS_MAIN(TestComposerRules)
#include "tst_composer_rules.moc"
