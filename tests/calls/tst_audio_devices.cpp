/*
 * Checks how audio devices are filtered, named, ordered and watched, first against a table of
 * made-up devices and then against a private sound server. FakePropertySource answers the
 * enumerator's queries from plain fields, so a test edits those fields and calls `onChange` by
 * hand to play the system's notice. The later tests put a real PulseDeviceSource in its place,
 * found through PULSE_SERVER, which has to be set before the source is made. There the lists fill
 * and change while the event loop runs, so those tests wait for results rather than read them at
 * once.
 */
#include "platform/PulseAudioDeviceEnumerator.h"
#include "platform/media/AudioIo.h"
#include "platform/media/PeerConnection.h"
#include "platform/media/PulseDeviceSource.h"

#include "PrivateSoundServer.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Devices described as the system would answer for them, each query
// failing where the table leaves a value out.
class FakePropertySource final : public AudioDevicePropertySource {
public:
    // An empty optional stands for a query that failed, which differs from an answer of 0. In the
    // rows below, direction 1 goes with input and 0 with output.
    struct Stream {
        std::optional<int> direction;
        std::optional<quint32> terminal;
    };
    // The defaults describe a device that answers "not hidden" and is no private aggregate. Field
    // order matters, as `input()`, `output()` and the duplex row fill this struct by position.
    struct Device {
        quint32 id = 0;
        std::optional<QString> uid;
        std::optional<QString> name;
        QList<Stream> inputStreams;
        QList<Stream> outputStreams;
        int inputChannels = 2;
        int outputChannels = 2;
        std::optional<bool> hidden = false;
        bool privateAggregate = false;
    };

    // A plain microphone that passes the filter: one input stream, one input channel and nothing
    // on the output side. Id 7 gets the uid "uid-7", which the tests compare against.
    static Device input(quint32 id, const QString& name)
    {
        return { id, u"uid-"_s + QString::number(id), name, { { 1, 0x201 } }, {}, 1, 0 };
    }
    static Device output(quint32 id, const QString& name)
    {
        return { id, u"uid-"_s + QString::number(id), name, {}, { { 0, 0x301 } }, 0, 2 };
    }

    // A failed listing is nullopt, not an empty list, so the enumerator's handling of the failure
    // itself can be tested.
    std::optional<QList<quint32>> deviceIds() const override
    {
        if (failList)
            return std::nullopt;
        QList<quint32> ids;
        for (const Device& d : devices)
            ids.append(d.id);
        return ids;
    }
    std::optional<quint32> defaultDeviceId(AudioScope scope) const override
    {
        return scope == AudioScope::input ? defaultInput : defaultOutput;
    }
    // Stream ids carry their device and side, so `findStream` can undo them without a table:
    // device * 100, plus 50 for output, plus the index. The first output stream of device 3 is
    // 350, its second input stream 301. This holds for fewer than 50 streams a side. An unknown
    // device has no streams.
    QList<quint32> streamIds(quint32 device, AudioScope scope) const override
    {
        QList<quint32> ids;
        if (const Device* d = find(device)) {
            const auto& streams = scope == AudioScope::input ? d->inputStreams : d->outputStreams;
            for (qsizetype i = 0; i < streams.size(); ++i)
                ids.append(device * 100 + (scope == AudioScope::input ? 0 : 50) + quint32(i));
        }
        return ids;
    }
    // Channels are set apart from streams, so a row can have one without the other. An unknown
    // device has 0.
    int channelCount(quint32 device, AudioScope scope) const override
    {
        const Device* d = find(device);
        return d ? (scope == AudioScope::input ? d->inputChannels : d->outputChannels) : 0;
    }
    std::optional<int> streamDirection(quint32 stream) const override { return findStream(stream).direction; }
    std::optional<quint32> streamTerminalType(quint32 stream) const override { return findStream(stream).terminal; }
    // This query and the per-device ones after it expect an id that is in `devices`; only the
    // stream and channel queries also take an unknown one.
    std::optional<bool> isHidden(quint32 device) const override { return find(device)->hidden; }
    bool isPrivateAggregate(quint32 device) const override { return find(device)->privateAggregate; }
    std::optional<QString> uid(quint32 device) const override { return find(device)->uid; }
    std::optional<QString> name(quint32 device) const override { return find(device)->name; }
    void setDefault(AudioScope, const QString&) override { }
    // Kept in a public field so that a test can fire it. Calling it before an enumerator has set
    // it would throw, as an empty std::function does.
    void setOnChange(std::function<void()> hook) override { onChange = std::move(hook); }

    QList<Device> devices;
    std::optional<quint32> defaultInput;
    std::optional<quint32> defaultOutput;
    bool failList = false;
    std::function<void()> onChange;

private:
    // The pointer goes into `devices`, so it holds only until that list is changed. Should two
    // devices share an id, the first wins.
    const Device* find(quint32 id) const
    {
        for (const Device& d : devices)
            if (d.id == id)
                return &d;
        return nullptr;
    }
    // The reverse of `streamIds`: 350 gives device 3 and remainder 50, so output stream 0; 301
    // gives device 3, input stream 1. The id must come from `streamIds`, as neither the device nor
    // the index is checked here.
    Stream findStream(quint32 stream) const
    {
        const Device* d = find(stream / 100);
        const quint32 n = stream % 100;
        return n >= 50 ? d->outputStreams.at(n - 50) : d->inputStreams.at(n);
    }
};

QStringList names(const QList<PulseAudioDevice>& devices)
{
    QStringList out;
    for (const PulseAudioDevice& d : devices)
        out.append(d.name);
    return out;
}

using Device = FakePropertySource::Device;
using Stream = FakePropertySource::Stream;

} // namespace

// Test data columns store their values through Qt's metatypes. The macro has to stand at global
// scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Device)
Q_DECLARE_METATYPE(AudioScope)

class TestAudioDevices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void whichDevicesAreListed_data()
    {
        QTest::addColumn<Device>("device");
        QTest::addColumn<AudioScope>("scope");
        QTest::addColumn<bool>("listed");
        const auto in = AudioScope::input;
        const auto out = AudioScope::output;
        const Device mic = FakePropertySource::input(1, u"Mic"_s);
        const Device speaker = FakePropertySource::output(1, u"Speaker"_s);
        // Takes the device by value, so each row changes its own copy and `mic`, `speaker` and
        // `duplex` stay as they are for the next row.
        auto with = [](Device d, auto change) {
            change(d);
            return d;
        };
        QTest::newRow("a microphone") << mic << in << true;
        QTest::newRow("hidden") << with(mic, [](Device& d) { d.hidden = true; }) << in << false;
        // A failed hidden query counts as not hidden, whereas a missing uid, two rows on, drops
        // the device.
        QTest::newRow("hidden unreadable") << with(mic, [](Device& d) { d.hidden.reset(); }) << in << true;
        QTest::newRow("private aggregate") << with(mic, [](Device& d) { d.privateAggregate = true; }) << in << false;
        QTest::newRow("no uid") << with(mic, [](Device& d) { d.uid.reset(); }) << in << false;
        QTest::newRow("empty uid") << with(mic, [](Device& d) { d.uid = QString(); }) << in << false;
        // Streams and channels are both required: this row keeps its stream and loses the
        // channels, the next does the opposite.
        QTest::newRow("streams, no channels") << with(mic, [](Device& d) { d.inputChannels = 0; }) << in << false;
        QTest::newRow("channels, no streams") << with(mic, [](Device& d) { d.inputStreams.clear(); }) << in << false;
        QTest::newRow("a speaker is no input") << speaker << in << false;
        QTest::newRow("a speaker") << speaker << out << true;
        // Input terminal types 0x100..0x2FF pass wherever the direction is
        // not output; below 0x100 and from 0x400 only without output streams.
        const Device duplex { 1, u"uid-1"_s, u"Headset"_s, { { 1, 0 } }, { { 0, 0 } }, 1, 2 };
        // The input stream's direction is right, yet with output streams present a terminal of 0
        // is not enough. The same device passes as an output in the next row.
        QTest::newRow("terminal 0 with outputs, input") << duplex << in << false;
        QTest::newRow("terminal 0 with outputs, output") << duplex << out << true;
        QTest::newRow("input terminal with outputs") << with(duplex, [](Device& d) {
            d.inputStreams = { { 1, 0x201 } };
        }) << in << true;
        QTest::newRow("bidirectional terminal with outputs") << with(duplex, [](Device& d) {
            d.inputStreams = { { 1, 0x402 } };
        }) << in << false;
        // The same 0x402 that failed on the headset passes here, because the microphone has no
        // output streams.
        QTest::newRow("bidirectional terminal alone") << with(mic, [](Device& d) {
            d.inputStreams = { { 1, 0x402 } };
        }) << in << true;
        QTest::newRow("output terminal as input") << with(mic, [](Device& d) {
            d.inputStreams = { { 1, 0x301 } };
        }) << in << false;
        QTest::newRow("input terminal as output") << with(speaker, [](Device& d) {
            d.outputStreams = { { 0, 0x201 } };
        }) << out << false;
        // A readable direction that contradicts the scope rules the stream out, even when its
        // terminal type fits.
        QTest::newRow("direction output as input") << with(mic, [](Device& d) {
            d.inputStreams = { { 0, 0x201 } };
        }) << in << false;
        QTest::newRow("direction input as output") << with(speaker, [](Device& d) {
            d.outputStreams = { { 1, 0x301 } };
        }) << out << false;
        // With no direction to go by, the terminal type alone decides.
        QTest::newRow("direction unreadable, input") << with(mic, [](Device& d) {
            d.inputStreams = { { std::nullopt, 0x201 } };
        }) << in << true;
        QTest::newRow("direction unreadable, output") << with(speaker, [](Device& d) {
            d.outputStreams = { { std::nullopt, 0x301 } };
        }) << out << true;
        // Passes only because the microphone has no output streams; terminal 0 beside outputs is
        // refused, as the headset row shows.
        QTest::newRow("terminal unreadable counts as 0") << with(mic, [](Device& d) {
            d.inputStreams = { { 1, std::nullopt } };
        }) << in << true;
        // The failing stream comes first, so a check that looked at the first stream alone would
        // get this row wrong.
        QTest::newRow("one passing stream of two") << with(mic, [](Device& d) {
            d.inputStreams = { { 0, 0x201 }, { 1, 0x201 } };
        }) << in << true;
    }
    void whichDevicesAreListed()
    {
        QFETCH(Device, device);
        QFETCH(AudioScope, scope);
        QFETCH(bool, listed);
        FakePropertySource source;
        source.devices = { device };
        // The source holds just this one device, so the size of the list is the verdict.
        QCOMPARE(PulseAudioDeviceEnumerator::listDevices(source, scope).size(), listed ? 1 : 0);
    }

    void deviceFields()
    {
        FakePropertySource source;
        // The name query succeeds here but gives an empty string; the uid is then shown as the
        // name.
        Device unnamed = FakePropertySource::input(7, QString());
        Device named = FakePropertySource::input(8, u"USB Mic"_s);
        source.devices = { unnamed, named };
        // The default is the second device, so it must move ahead of device 7 in the result.
        source.defaultInput = 8;
        const QList<PulseAudioDevice> list = PulseAudioDeviceEnumerator::listDevices(source, AudioScope::input);
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0], (PulseAudioDevice { u"uid-8"_s, u"USB Mic"_s, 8, true }));
        QCOMPARE(list[1], (PulseAudioDevice { u"uid-7"_s, u"uid-7"_s, 7, false }));
    }

    // The default first, then by name regardless of case; equal names in
    // the system's order.
    void order()
    {
        FakePropertySource source;
        source.devices = { FakePropertySource::output(1, u"zeta"_s), FakePropertySource::output(2, u"Beta"_s),
                           FakePropertySource::output(3, u"alpha"_s), FakePropertySource::output(4, u"BETA"_s),
                           FakePropertySource::output(5, u"Mu"_s) };
        source.defaultOutput = 5;
        const QList<PulseAudioDevice> list = PulseAudioDeviceEnumerator::listDevices(source, AudioScope::output);
        QCOMPARE(names(list), (QStringList { u"Mu"_s, u"alpha"_s, u"Beta"_s, u"BETA"_s, u"zeta"_s }));
        // Ids 2 and 4 differ only in case, so the id tells which of them came first.
        QCOMPARE(list[2].id, u"uid-2"_s);
        // Puts id 4 ahead of id 2 in the system's order; the pair must follow, which shows that
        // the tie is not settled by id or by case.
        source.devices.swapItemsAt(1, 3);
        QCOMPARE(PulseAudioDeviceEnumerator::listDevices(source, AudioScope::output)[2].id, u"uid-4"_s);
    }

    void changedOnlyOnARealChange()
    {
        auto source = std::make_shared<FakePropertySource>();
        source->devices = { FakePropertySource::input(1, u"A"_s), FakePropertySource::input(2, u"B"_s),
                            FakePropertySource::output(3, u"Out"_s) };
        source->defaultInput = 1;
        PulseAudioDeviceEnumerator enumerator(source);
        QSignalSpy changed(&enumerator, &AudioDeviceEnumerator::changed);
        QCOMPARE(names(enumerator.inputDevices()), (QStringList { u"A"_s, u"B"_s }));
        QCOMPARE(names(enumerator.outputDevices()), (QStringList { u"Out"_s }));

        source->onChange(); // nothing changed
        QCOMPARE(changed.size(), 0);
        // The devices stay the same and only the default moves. That counts as a change, since
        // both the order and the default mark differ.
        source->defaultInput = 2;
        source->onChange();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(names(enumerator.inputDevices()), (QStringList { u"B"_s, u"A"_s }));
        QVERIFY(enumerator.inputDevices()[0].isSystemDefault);

        // A failed listing empties both lists and is announced once, not once for each scope. The
        // spy is never cleared, so its counts add up: 1 before, 2 now.
        source->failList = true;
        source->onChange();
        QCOMPARE(changed.size(), 2);
        QVERIFY(enumerator.inputDevices().isEmpty() && enumerator.outputDevices().isEmpty());
        source->onChange(); // still nothing
        QCOMPARE(changed.size(), 2);
    }

    // A private sound server with two null sinks: the real lists, the
    // default first, and setting the default moves it.
    void realSoundServer()
    {
        PrivateSoundServer server({ u"alpha"_s, u"beta"_s });
        if (!server.running())
            QSKIP("a private pulseaudio could not be started");
        // Clients find the server through this variable. The guard clears it also when a failed
        // check returns early, so the next test does not inherit the address.
        qputenv("PULSE_SERVER", server.address());
        const auto stop = qScopeGuard([] { qunsetenv("PULSE_SERVER"); });
        {
            auto source = std::make_shared<media::PulseDeviceSource>();
            PulseAudioDeviceEnumerator enumerator(source);
            QTRY_COMPARE_WITH_TIMEOUT(enumerator.outputDevices().size(), 2, 5000 * kSlowdown);
            const QList<PulseAudioDevice> outputs = enumerator.outputDevices();
            QVERIFY2(outputs[0].isSystemDefault, qPrintable(outputs[0].id + u' ' + outputs[1].id));
            // Monitors are hidden: no input is listed for two null sinks.
            QVERIFY(enumerator.inputDevices().isEmpty());
            const PulseAudioDevice other = outputs[1];
            QVERIFY(QStringList({ u"Alpha"_s, u"Beta"_s }).contains(other.name));
            // PrivateSoundServer describes each sink by its name with the first letter raised,
            // "alpha" as "Alpha", so lowering the name gives back the sink name, which is the id.
            QCOMPARE(other.id, other.name.toLower());
            // The sinks are loaded in the order given, alpha and then beta, so they are expected
            // at 0 and 1 whichever is the default.
            QCOMPARE(outputs[0].audioDeviceID, outputs[0].id == u"alpha"_s ? 0u : 1u);
            // Picks the one that is not the default, so the move shows whichever sink the server
            // chose at first.
            systemDefaultAudioDevice(source)->setDefaultOutput(other);
            QTRY_COMPARE_WITH_TIMEOUT(enumerator.outputDevices().value(0).id, other.id, 5000 * kSlowdown);
            QVERIFY(enumerator.outputDevices()[0].isSystemDefault);
        }
    }

    // What a call records from when nobody chose: never a monitor (what the
    // speakers play), so with null sinks alone it records nothing; a real
    // source that appears is taken. The lists come back with a server that
    // went away and returned.
    void captureAndAServerThatComesBack()
    {
        PrivateSoundServer server({ u"spk"_s });
        if (!server.running())
            QSKIP("a private pulseaudio could not be started");
        qputenv("PULSE_SERVER", server.address());
        const auto unset = qScopeGuard([] { qunsetenv("PULSE_SERVER"); });
        media::ensureGstreamer();
        // Shared by the device source and the audio io below: what the source learns of the
        // default input decides what the io records from.
        auto capture = std::make_shared<media::CaptureChoice>();
        auto source = std::make_shared<media::PulseDeviceSource>(capture);
        PulseAudioDeviceEnumerator enumerator(source);
        QTRY_COMPARE_WITH_TIMEOUT(enumerator.outputDevices().size(), 1, 5000 * kSlowdown);
        // The sink's monitor is the only source so far, and it must not be offered.
        QCOMPARE(capture->unchosenInput(), std::nullopt);
        media::PulseAudioIo io({}, {}, capture);
        QCOMPARE(io.recordsFrom(), std::nullopt);

        // A microphone of the server's own: the default source now.
        QProcess pactl;
        // pactl inherits PULSE_SERVER from this process, so the module goes into the private
        // server and not the desktop's.
        pactl.start(u"pactl"_s, { u"load-module"_s, u"module-null-source"_s, u"source_name=mic"_s });
        QVERIFY(pactl.waitForFinished(10000 * kSlowdown) && pactl.exitCode() == 0);
        QTRY_COMPARE_WITH_TIMEOUT(enumerator.inputDevices().size(), 1, 5000 * kSlowdown);
        // Waited for on its own, as a filled device list does not show that the default input is
        // known too.
        QTRY_VERIFY(capture->unchosenInput().has_value());
        QVERIFY(io.recordsFrom().has_value());
        QVERIFY(!io.recordsFrom()->contains(u"monitor"_s));
        // A call still starts on silence, until that source has sound.
        QVERIFY2(io.sourceDescription().startsWith(u"audiotestsrc"_s), qPrintable(io.sourceDescription()));

        server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(enumerator.outputDevices().isEmpty(), 5000 * kSlowdown);
        QCOMPARE(capture->unchosenInput(), std::nullopt);
        // Comes up at the same socket path, so the enumerator made before the stop can find it
        // again. The microphone does not return: it was loaded through pactl and is not among the
        // server's start arguments.
        QVERIFY(server.start());
        QTRY_COMPARE_WITH_TIMEOUT(enumerator.outputDevices().size(), 1, 10000 * kSlowdown);
        QCOMPARE(enumerator.outputDevices().first().id, u"spk"_s);
    }

    void noSoundServer()
    {
        QTemporaryDir dir;
        // A path in a fresh directory where nothing listens, so connecting fails whether or not
        // the machine has a sound server.
        qputenv("PULSE_SERVER", QByteArray("unix:") + dir.filePath(u"none"_s).toUtf8());
        auto source = std::make_shared<media::PulseDeviceSource>();
        PulseAudioDeviceEnumerator enumerator(source);
        // That lists stay empty cannot be waited for, so this gives the failed connection time to
        // show an effect.
        QTest::qWait(300);
        QVERIFY(enumerator.inputDevices().isEmpty() && enumerator.outputDevices().isEmpty());
        source->setDefault(AudioScope::output, u"x"_s); // harmless
        qunsetenv("PULSE_SERVER");
    }
};

ZELK_TEST_GUILESS_MAIN(TestAudioDevices)
#include "tst_audio_devices.moc"
