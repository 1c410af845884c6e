#pragma once

#include "platform/AudioDevices.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

enum class AudioScope { input, output };

// What the system tells of its audio devices and their streams, one query
// at a time, so that the filtering and the order can be tested on a fake.
// A read that fails answers nothing.
class AudioDevicePropertySource {
public:
    virtual ~AudioDevicePropertySource() = default;

    virtual std::optional<QList<quint32>> deviceIds() const = 0;
    virtual std::optional<quint32> defaultDeviceId(AudioScope scope) const = 0;
    virtual QList<quint32> streamIds(quint32 device, AudioScope scope) const = 0;
    virtual int channelCount(quint32 device, AudioScope scope) const = 0;
    // 0 output, 1 input.
    virtual std::optional<int> streamDirection(quint32 stream) const = 0;
    virtual std::optional<quint32> streamTerminalType(quint32 stream) const = 0;
    virtual std::optional<bool> isHidden(quint32 device) const = 0;
    virtual bool isPrivateAggregate(quint32 device) const = 0;
    virtual std::optional<QString> uid(quint32 device) const = 0;
    virtual std::optional<QString> name(quint32 device) const = 0;
    // The number the system gives the device while it is connected.
    virtual quint32 systemIndex(quint32 device) const { return device; }

    virtual void setDefault(AudioScope scope, const QString& uid) = 0;
    // Called on the main thread, once per change the system reports.
    virtual void setOnChange(std::function<void()> onChange) = 0;
};

// The usable input and output devices, each list with the system's default
// first, refreshed on every change the source reports; `changed` only when
// a list really changed. Main thread only.
class PulseAudioDeviceEnumerator final : public AudioDeviceEnumerator {
    Q_OBJECT
public:
    explicit PulseAudioDeviceEnumerator(std::shared_ptr<AudioDevicePropertySource> source, QObject* parent = nullptr);
    ~PulseAudioDeviceEnumerator() override;

    QList<PulseAudioDevice> inputDevices() const override { return m_inputs; }
    QList<PulseAudioDevice> outputDevices() const override { return m_outputs; }
    void refresh();

    static QList<PulseAudioDevice> listDevices(const AudioDevicePropertySource& source, AudioScope scope);
    static bool supportsScope(const AudioDevicePropertySource& source, quint32 device, AudioScope scope);
    static void sortDevices(QList<PulseAudioDevice>& devices);

private:
    std::shared_ptr<AudioDevicePropertySource> m_source;
    QList<PulseAudioDevice> m_inputs;
    QList<PulseAudioDevice> m_outputs;
};

// Makes a device the default through the same source.
std::shared_ptr<SystemDefaultAudioDevice> systemDefaultAudioDevice(std::shared_ptr<AudioDevicePropertySource> source);
