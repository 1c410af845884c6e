/*
 * Turns the raw device and stream answers of a property source into two sorted lists of usable
 * devices. The constructor fills the lists and hooks into the source; each reported change runs
 * refresh(), which rebuilds both lists and signals only on a difference. Setting a system default
 * goes through the same source, by the uid that listDevices() stored as the device's id.
 */
#include "platform/PulseAudioDeviceEnumerator.h"

#include <QCollator>
#include <QPointer>

#include <algorithm>

namespace {

// The groups of USB audio terminal types: streaming, input, output, and
// bidirectional and the rest.
bool streamPasses(int direction, quint32 terminal, AudioScope scope, bool hasOutputStreams)
{
    if (scope == AudioScope::input) {
        if (terminal >= 0x100 && terminal < 0x300)
            return direction != 0;
        if (terminal >= 0x300 && terminal < 0x400)
            return false;
        // Other terminals, and unreadable ones passed as 0, count as input only on a device
        // without output streams. With terminal 0 and direction -1, a device that has both kinds
        // of stream is refused as input here but accepted as output below.
        return direction != 0 && !hasOutputStreams;
    }
    if (terminal >= 0x100 && terminal < 0x300)
        return false;
    // An unknown direction (-1) passes; only a stream known to be input is refused.
    return direction != 1;
}

class SourceDefaultSetter final : public SystemDefaultAudioDevice {
public:
    explicit SourceDefaultSetter(std::shared_ptr<AudioDevicePropertySource> source)
        : m_source(std::move(source))
    {
    }
    void setDefaultInput(const PulseAudioDevice& device) override
    {
        m_source->setDefault(AudioScope::input, device.id);
    }
    void setDefaultOutput(const PulseAudioDevice& device) override
    {
        m_source->setDefault(AudioScope::output, device.id);
    }

private:
    std::shared_ptr<AudioDevicePropertySource> m_source;
};

} // namespace

PulseAudioDeviceEnumerator::PulseAudioDeviceEnumerator(std::shared_ptr<AudioDevicePropertySource> source,
                                                       QObject* parent)
    : AudioDeviceEnumerator(parent)
    , m_source(std::move(source))
{
    refresh();
    // The source is shared and can outlive this object, so the hook must not rely on a bare
    // pointer.
    m_source->setOnChange([self = QPointer(this)] {
        if (self)
            self->refresh();
    });
}

PulseAudioDeviceEnumerator::~PulseAudioDeviceEnumerator() { m_source->setOnChange({}); }

void PulseAudioDeviceEnumerator::refresh()
{
    QList<PulseAudioDevice> inputs = listDevices(*m_source, AudioScope::input);
    QList<PulseAudioDevice> outputs = listDevices(*m_source, AudioScope::output);
    if (inputs == m_inputs && outputs == m_outputs)
        return;
    // Both lists are replaced before the signal, so a listener that reads either one sees the new
    // state.
    m_inputs = std::move(inputs);
    m_outputs = std::move(outputs);
    Q_EMIT changed();
}

QList<PulseAudioDevice> PulseAudioDeviceEnumerator::listDevices(const AudioDevicePropertySource& source,
                                                                AudioScope scope)
{
    QList<PulseAudioDevice> devices;
    // A failed read gives an empty list, the same as a system without devices.
    const std::optional<QList<quint32>> ids = source.deviceIds();
    if (!ids)
        return devices;
    // 0 is no device: it reads as "no default".
    const quint32 defaultId = source.defaultDeviceId(scope).value_or(0);
    for (const quint32 id : *ids) {
        if (!supportsScope(source, id, scope))
            continue;
        if (source.isHidden(id).value_or(false) || source.isPrivateAggregate(id))
            continue;
        // The uid becomes the device's id, by which it is later chosen or made the default;
        // without one the device could be listed but not addressed.
        const std::optional<QString> uid = source.uid(id);
        if (!uid || uid->isEmpty())
            continue;
        const std::optional<QString> name = source.name(id);
        // A device without a name is shown under its uid. A failed default read leaves defaultId
        // 0, and then no device is marked, not even one numbered 0.
        devices.append({ *uid, name && !name->isEmpty() ? *name : *uid, source.systemIndex(id),
                         defaultId != 0 && defaultId == id });
    }
    sortDevices(devices);
    return devices;
}

bool PulseAudioDeviceEnumerator::supportsScope(const AudioDevicePropertySource& source, quint32 device,
                                               AudioScope scope)
{
    const QList<quint32> streams = source.streamIds(device, scope);
    if (streams.isEmpty() || source.channelCount(device, scope) < 1)
        return false;
    // Only the input rule looks at output streams, so the extra query is skipped for output.
    const bool hasOutputStreams = scope == AudioScope::input && !source.streamIds(device, AudioScope::output).isEmpty();
    // One passing stream is enough.
    return std::any_of(streams.cbegin(), streams.cend(), [&](quint32 stream) {
        return streamPasses(source.streamDirection(stream).value_or(-1), source.streamTerminalType(stream).value_or(0),
                            scope, hasOutputStreams);
    });
}

void PulseAudioDeviceEnumerator::sortDevices(QList<PulseAudioDevice>& devices)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The default comes first, then names by locale order: "usb", "Dock" and the default
    // "Speakers" become "Speakers", "Dock", "usb". Equal names keep the source's order, so a
    // refresh does not swap them.
    std::stable_sort(devices.begin(), devices.end(), [&](const PulseAudioDevice& a, const PulseAudioDevice& b) {
        if (a.isSystemDefault != b.isSystemDefault)
            return a.isSystemDefault;
        return collator.compare(a.name, b.name) < 0;
    });
}

std::shared_ptr<SystemDefaultAudioDevice> systemDefaultAudioDevice(std::shared_ptr<AudioDevicePropertySource> source)
{
    return std::make_shared<SourceDefaultSetter>(std::move(source));
}
