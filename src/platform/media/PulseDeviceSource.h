#pragma once

#include "platform/PulseAudioDeviceEnumerator.h"
#include "platform/media/AudioIo.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QTimer;

typedef struct pa_context pa_context;
typedef struct pa_glib_mainloop pa_glib_mainloop;
typedef struct pa_operation pa_operation;

namespace media {

// The sound server's sources and sinks over libpulse on GLib's main loop,
// which is Qt's here, so every callback runs on the main thread. Each
// source and sink is a device with one stream; a monitor source is hidden.
// Without a sound server there are no devices.
class PulseDeviceSource final : public AudioDevicePropertySource {
public:
    // `soundChanged` hears every new listing (and the server's going), after
    // the capture choice and the presence have taken it.
    explicit PulseDeviceSource(std::shared_ptr<CaptureChoice> capture = nullptr,
                               std::shared_ptr<SoundServerPresence> presence = nullptr,
                               std::function<void()> soundChanged = nullptr);
    ~PulseDeviceSource() override;

    std::optional<QList<quint32>> deviceIds() const override;
    std::optional<quint32> defaultDeviceId(AudioScope scope) const override;
    QList<quint32> streamIds(quint32 device, AudioScope scope) const override;
    int channelCount(quint32 device, AudioScope scope) const override;
    std::optional<int> streamDirection(quint32 stream) const override;
    std::optional<quint32> streamTerminalType(quint32 stream) const override;
    std::optional<bool> isHidden(quint32 device) const override;
    bool isPrivateAggregate(quint32) const override { return false; }
    std::optional<QString> uid(quint32 device) const override;
    std::optional<QString> name(quint32 device) const override;
    quint32 systemIndex(quint32 device) const override { return device / 2 - 1; }
    void setDefault(AudioScope scope, const QString& uid) override;
    void setOnChange(std::function<void()> onChange) override { m_onChange = std::move(onChange); }

    struct Device {
        QString name;
        QString description;
        int channels = 0;
        bool isInput = false;
        bool isMonitor = false;
    };
    struct Snapshot {
        QList<quint32> order;
        QHash<quint32, Device> devices; // by key: (Pulse index + 1) * 2, plus 1 for a source
        QString defaultSource;
        QString defaultSink;
    };

    // Called from libpulse's callbacks.
    void onContextState();
    void fetch();
    void addDevice(quint32 index, Device device);
    void setDefaults(const QString& source, const QString& sink);
    void fetchDone();

private:
    void connectToServer();
    void dropContext();
    void keep(pa_operation* operation);
    void publish(Snapshot snapshot);

    pa_glib_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::vector<pa_operation*> m_operations;
    std::vector<pa_operation*> m_fetches;
    Snapshot m_current;
    Snapshot m_next;
    int m_pending = 0;
    std::function<void()> m_onChange;
    std::shared_ptr<CaptureChoice> m_capture;
    std::shared_ptr<SoundServerPresence> m_presence;
    std::function<void()> m_soundChanged;
    // A server that went away (or was never there) is asked again now and
    // then: a desktop's comes back after a restart.
    std::unique_ptr<QTimer> m_retry;
};

} // namespace media
