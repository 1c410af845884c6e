/*
 * Keeps a snapshot of the sound server's sources and sinks and answers device queries from it, so
 * a query never waits on the server. Once a context is ready, onContextState subscribes to changes
 * and calls fetch, which also runs on each notification. fetch sends three queries whose answers
 * collect in m_next; fetchDone counts them and hands the full set to publish, which replaces
 * m_current before telling the listeners. A failed or ended connection publishes an empty snapshot
 * and starts the retry timer. The callbacks hold a bare pointer to this object, so dropContext
 * must silence them before it goes.
 */
#include "platform/media/PulseDeviceSource.h"

#include <pulse/glib-mainloop.h>
#include <pulse/pulseaudio.h>

#include <QTimer>

namespace media {

namespace {

// The wait between one failed attempt and the next. The timer is single shot, so each failure has
// to start it again.
constexpr int kRetryMs = 2000;

// Sources and sinks are numbered apart; 0 means no device to the enumerator.
constexpr quint32 key(quint32 index, bool isInput) { return (index + 1) * 2 + (isInput ? 1u : 0u); }

// The void pointer is the `this` given when the callback was registered. It must not be called
// with once the object is gone, which is why dropContext cancels operations and clears callbacks.
PulseDeviceSource* self(void* data) { return static_cast<PulseDeviceSource*>(data); }

} // namespace

PulseDeviceSource::PulseDeviceSource(std::shared_ptr<CaptureChoice> capture,
                                     std::shared_ptr<SoundServerPresence> presence, std::function<void()> soundChanged)
    : m_capture(std::move(capture))
    , m_presence(std::move(presence))
    , m_soundChanged(std::move(soundChanged))
    , m_retry(std::make_unique<QTimer>())
{
    m_loop = pa_glib_mainloop_new(nullptr);
    m_retry->setInterval(kRetryMs);
    m_retry->setSingleShot(true);
    QObject::connect(m_retry.get(), &QTimer::timeout, [this] { connectToServer(); });
    connectToServer();
}

PulseDeviceSource::~PulseDeviceSource()
{
    // The timer goes first so that no reconnect can start during teardown. The loop is freed last,
    // since the context runs on its API.
    m_retry.reset();
    dropContext();
    pa_glib_mainloop_free(m_loop);
}

void PulseDeviceSource::connectToServer()
{
    // A retry gets here with the failed context still held. It is released now, from the timer,
    // and not inside its own state callback.
    dropContext();
    m_context = pa_context_new(pa_glib_mainloop_get_api(m_loop), "Zelk");
    if (!m_context)
        return;
    pa_context_set_state_callback(
        m_context, [](pa_context*, void* data) { self(data)->onContextState(); }, this);
    pa_context_set_subscribe_callback(
        m_context, [](pa_context*, pa_subscription_event_type_t, uint32_t, void* data) { self(data)->fetch(); }, this);
    // No autospawn: a machine without a sound server simply has no devices.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        m_retry->start();
}

void PulseDeviceSource::dropContext()
{
    // Fetches are listed apart so that fetch can cancel them without touching a subscribe or a
    // default change under way. Here both kinds must go.
    m_operations.insert(m_operations.end(), m_fetches.begin(), m_fetches.end());
    m_fetches.clear();
    for (pa_operation* operation : std::exchange(m_operations, {})) {
        // fetch stores what libpulse returns unchecked, so an entry is null where a query could
        // not be sent.
        if (!operation)
            continue;
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    m_pending = 0;
    if (m_context) {
        // Disconnecting moves the context to TERMINATED. With the state callback still set, that
        // would run onContextState, publish an empty listing and start the retry timer in the
        // middle of a deliberate teardown.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
}

// Takes over the caller's reference to the operation, so that dropContext can cancel it while it
// runs. The reference is given back by a later call or by dropContext.
void PulseDeviceSource::keep(pa_operation* operation)
{
    if (!operation)
        return;
    // Finished ones are dropped as new ones come.
    std::erase_if(m_operations, [](pa_operation* o) {
        if (pa_operation_get_state(o) == PA_OPERATION_RUNNING)
            return false;
        pa_operation_unref(o);
        return true;
    });
    m_operations.push_back(operation);
}

void PulseDeviceSource::onContextState()
{
    switch (pa_context_get_state(m_context)) {
    case PA_CONTEXT_READY:
        if (m_presence)
            m_presence->setReachable(true);
        // Subscribing comes before the first fetch, so a change made while the lists are being
        // read still brings a notification and a new fetch.
        keep(pa_context_subscribe(m_context,
                                  pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK
                                                         | PA_SUBSCRIPTION_MASK_SERVER),
                                  nullptr, nullptr));
        fetch();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // A retry that is still connecting leaves it gone.
        if (m_presence)
            m_presence->setReachable(false);
        // An empty snapshot makes every device id unknown at once, so queries stop answering from
        // the lost server's listing.
        publish({});
        if (m_retry)
            m_retry->start();
        break;
    default:
        break;
    }
}

void PulseDeviceSource::fetch()
{
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return;
    // Each notification gives one whole refresh; one under way is replaced.
    for (pa_operation* operation : std::exchange(m_fetches, {})) {
        if (!operation)
            continue;
        // A cancelled operation no longer calls back, so late answers to the old queries can
        // neither add devices to the new m_next nor lower the new count.
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    m_next = {};
    // One for each query below. If two of three had answered when a notification came, the count
    // goes from 1 back to 3 and the partial listing is discarded.
    m_pending = 3;
    m_fetches.push_back(pa_context_get_source_info_list(
        m_context,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            // eol is nonzero both at the end of the list and on an error, and info must not be
            // read then. Either way this query counts as answered.
            if (eol)
                return self(data)->fetchDone();
            // The strings belong to libpulse and last only for the callback, so they are copied
            // into QStrings here.
            self(data)->addDevice(info->index,
                                  { QString::fromUtf8(info->name), QString::fromUtf8(info->description),
                                    info->channel_map.channels, true, info->monitor_of_sink != PA_INVALID_INDEX });
        },
        this));
    m_fetches.push_back(pa_context_get_sink_info_list(
        m_context,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            if (eol)
                return self(data)->fetchDone();
            self(data)->addDevice(info->index,
                                  { QString::fromUtf8(info->name), QString::fromUtf8(info->description),
                                    info->channel_map.channels, false, false });
        },
        this));
    m_fetches.push_back(pa_context_get_server_info(
        m_context,
        [](pa_context*, const pa_server_info* info, void* data) {
            if (info)
                self(data)->setDefaults(QString::fromUtf8(info->default_source_name),
                                        QString::fromUtf8(info->default_sink_name));
            self(data)->fetchDone();
        },
        this));
}

void PulseDeviceSource::addDevice(quint32 index, Device device)
{
    // Source 5 gets (5 + 1) * 2 + 1 = 13 and sink 5 gets 12, so they don't collide in the hash.
    // systemIndex undoes it: 13 / 2 - 1 = 5. The key is taken before device is moved from.
    const quint32 k = key(index, device.isInput);
    m_next.order.append(k);
    m_next.devices.insert(k, std::move(device));
}

void PulseDeviceSource::setDefaults(const QString& source, const QString& sink)
{
    m_next.defaultSource = source;
    m_next.defaultSink = sink;
}

// Publishes only when the last of the three answers is in, whatever their order, so listeners
// don't see sources without sinks or devices without defaults.
void PulseDeviceSource::fetchDone()
{
    // A failed query (null) leaves the count short: the next notification
    // starts over.
    if (m_pending > 0 && --m_pending == 0)
        publish(std::exchange(m_next, {}));
}

void PulseDeviceSource::publish(Snapshot snapshot)
{
    m_current = std::move(snapshot);
    if (m_capture) {
        // Stays nullopt when there is no real input. With a monitor as the server's default and
        // one microphone listed, the default never matches, as monitors are skipped, and the
        // microphone's name is used. Otherwise the first real source stands in until the default
        // turns up in the list.
        std::optional<QString> input;
        for (quint32 k : std::as_const(m_current.order)) {
            const Device& device = m_current.devices[k];
            if (!device.isInput || device.isMonitor)
                continue;
            if (device.name == m_current.defaultSource) {
                input = QString(); // the server's default, followed as it changes
                break;
            }
            if (!input)
                input = device.name;
        }
        m_capture->setUnchosenInput(input);
    }
    if (m_soundChanged)
        m_soundChanged();
    if (m_onChange)
        m_onChange();
}

// The list is empty, not nullopt, when there is no server.
std::optional<QList<quint32>> PulseDeviceSource::deviceIds() const { return m_current.order; }

std::optional<quint32> PulseDeviceSource::defaultDeviceId(AudioScope scope) const
{
    const bool input = scope == AudioScope::input;
    const QString& name = input ? m_current.defaultSource : m_current.defaultSink;
    // The server names its defaults by string, so the key is found by name. The direction is
    // compared too, since sources and sinks share the hash. A default that is not in the listing
    // gives nullopt.
    for (auto it = m_current.devices.cbegin(); it != m_current.devices.cend(); ++it)
        if (it->isInput == input && it->name == name)
            return it.key();
    return std::nullopt;
}

QList<quint32> PulseDeviceSource::streamIds(quint32 device, AudioScope scope) const
{
    // A device's only stream reuses the device's key as its id, so streamDirection can look a
    // stream up in the same hash. Asking for the wrong direction gives no streams.
    const auto it = m_current.devices.constFind(device);
    if (it == m_current.devices.cend() || it->isInput != (scope == AudioScope::input))
        return {};
    return { device };
}

int PulseDeviceSource::channelCount(quint32 device, AudioScope scope) const
{
    // Going through streamIds gives 0 for an unknown device as well as for the wrong scope.
    return streamIds(device, scope).isEmpty() ? 0 : m_current.devices.value(device).channels;
}

std::optional<int> PulseDeviceSource::streamDirection(quint32 stream) const
{
    const auto it = m_current.devices.constFind(stream);
    if (it == m_current.devices.cend())
        return std::nullopt;
    return it->isInput ? 1 : 0;
}

std::optional<quint32> PulseDeviceSource::streamTerminalType(quint32) const { return 0u; }

std::optional<bool> PulseDeviceSource::isHidden(quint32 device) const
{
    const auto it = m_current.devices.constFind(device);
    if (it == m_current.devices.cend())
        return std::nullopt;
    return it->isMonitor;
}

std::optional<QString> PulseDeviceSource::uid(quint32 device) const
{
    const auto it = m_current.devices.constFind(device);
    if (it == m_current.devices.cend())
        return std::nullopt;
    // The server's own name for the device, the form in which the defaults are compared and which
    // setDefault sends back.
    return it->name;
}

std::optional<QString> PulseDeviceSource::name(quint32 device) const
{
    const auto it = m_current.devices.constFind(device);
    if (it == m_current.devices.cend())
        return std::nullopt;
    return it->description;
}

// Does not touch m_current, so defaultDeviceId keeps giving the old device until the refresh is
// published. Without a ready connection the request is dropped, not queued.
void PulseDeviceSource::setDefault(AudioScope scope, const QString& uid)
{
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return;
    const QByteArray name = uid.toUtf8();
    // The server announces the new default; the refresh follows from that.
    keep(scope == AudioScope::input ? pa_context_set_default_source(m_context, name.constData(), nullptr, nullptr)
                                    : pa_context_set_default_sink(m_context, name.constData(), nullptr, nullptr));
}

} // namespace media
