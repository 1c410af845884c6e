#include "platform/media/AudioIo.h"

#include "platform/MediaLog.h"

#include <gst/gst.h>

namespace media {

struct PulseAudioIo::WeakElement {
    explicit WeakElement(GstElement* element) { g_weak_ref_init(&ref, element); }
    ~WeakElement() { g_weak_ref_clear(&ref); }
    GWeakRef ref;
};

namespace {

template <class Refs> void setDevice(Refs& refs, const QString& name)
{
    const QByteArray device = name.toUtf8();
    for (auto it = refs.begin(); it != refs.end();) {
        if (gpointer element = g_weak_ref_get(&(*it)->ref)) {
            // NULL is pulse's own default.
            g_object_set(element, "device", device.isEmpty() ? nullptr : device.constData(), nullptr);
            g_object_unref(element);
            ++it;
        } else {
            it = refs.erase(it);
        }
    }
}

// Whether a Pulse element can open the sound server now: a remote
// session or a broken audio stack has none.
bool soundServerReachable()
{
    GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
    if (!sink)
        return false;
    const bool opened = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return opened;
}

} // namespace

bool PulseAudioIo::hasSoundServer() const
{
    std::call_once(m_probed, [this] {
        // Not heard of yet: none, as the device lists show none.
        m_reachable = m_presence ? m_presence->reachable().value_or(false) : soundServerReachable();
        if (!m_reachable)
            mediaLog(MediaLogLevel::warning,
                     QStringLiteral("no sound server: the call goes on without a microphone or a speaker"));
    });
    return m_reachable;
}

PulseAudioIo::PulseAudioIo(QString inputDevice, QString outputDevice, std::shared_ptr<const CaptureChoice> choice,
                           std::shared_ptr<const SoundServerPresence> presence)
    : m_input(std::move(inputDevice))
    , m_output(std::move(outputDevice))
    , m_choice(std::move(choice))
    , m_presence(std::move(presence))
{
}

PulseAudioIo::~PulseAudioIo() = default;

QString PulseAudioIo::sourceDescription() const
{
    // Silence in its place, so that the call still connects and the other
    // side hears that nobody speaks.
    static const QString silence = QStringLiteral("audiotestsrc name=capture wave=silence is-live=true");
    if (!hasSoundServer())
        return silence;
    std::lock_guard lock(m_lock);
    QString device = m_input;
    if (device.isEmpty() && m_choice) {
        const std::optional<QString> unchosen = m_choice->unchosenInput();
        if (!unchosen) {
            mediaLog(MediaLogLevel::info, QStringLiteral("no microphone: the call sends silence"));
            return silence;
        }
        device = *unchosen;
    }
    QString description = QStringLiteral("pulsesrc name=capture client-name=Zelk");
    if (!device.isEmpty())
        description += QStringLiteral(" device=\"%1\"").arg(device.remove(QLatin1Char('"')));
    return description;
}

void PulseAudioIo::sourceMade(GstElement* bin)
{
    GstElement* source = GST_IS_BIN(bin) ? gst_bin_get_by_name(GST_BIN(bin), "capture") : nullptr;
    if (!source)
        return;
    std::lock_guard lock(m_lock);
    m_sources.push_back(std::make_unique<WeakElement>(source));
    gst_object_unref(source);
}

GstElement* PulseAudioIo::makeOutput()
{
    if (!hasSoundServer()) {
        GstElement* nowhere = gst_element_factory_make("fakesink", nullptr);
        if (nowhere)
            g_object_set(nowhere, "sync", FALSE, "async", FALSE, nullptr);
        return nowhere;
    }
    GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
    if (!sink)
        return nullptr;
    std::lock_guard lock(m_lock);
    if (!m_output.isEmpty())
        g_object_set(sink, "device", m_output.toUtf8().constData(), nullptr);
    m_sinks.push_back(std::make_unique<WeakElement>(sink));
    return sink;
}

void PulseAudioIo::setInputDevice(const QString& name)
{
    std::lock_guard lock(m_lock);
    m_input = name;
    setDevice(m_sources, name);
}

void PulseAudioIo::setOutputDevice(const QString& name)
{
    std::lock_guard lock(m_lock);
    m_output = name;
    setDevice(m_sinks, name);
}

std::shared_ptr<AudioIo> pulseAudioIo(QString inputDevice, QString outputDevice)
{
    return std::make_shared<PulseAudioIo>(std::move(inputDevice), std::move(outputDevice));
}

} // namespace media
