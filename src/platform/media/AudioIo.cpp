/*
 * Keeps a call's capture and playback elements matched to the wanted devices while devices and the
 * sound server come and go. A capture starts as silence; a changed device, a failed element or
 * refresh() queues replaceStale() on the media thread, which compares each element with what is
 * wanted now. A new microphone first plays into a holder, and primed() puts it in the call at its
 * first buffer, while silence and sinks are exchanged directly by replace(). m_lock guards the
 * slots, and the exchanges are carried out after it is released.
 */
#include "platform/media/AudioIo.h"

#include "platform/MediaLog.h"
#include "platform/ThreadHandover.h"
#include "platform/media/MediaThread.h"

#include <gst/gst.h>

namespace media {

// Lets a slot remember an element without keeping it alive. It is held through a shared_ptr
// because a GWeakRef must not be copied or moved by plain assignment, and primed() uses that
// pointer's identity to tell one attempt from the next. Whoever calls get() must unref what it
// returns.
struct PulseAudioIo::WeakElement {
    explicit WeakElement(GstElement* element) { g_weak_ref_init(&ref, element); }
    ~WeakElement() { g_weak_ref_clear(&ref); }
    // A reference to the element, or null once the pipeline let it go.
    GstElement* get() { return static_cast<GstElement*>(g_weak_ref_get(&ref)); }
    GWeakRef ref;
};

namespace {

const QString& silence()
{
    // is-live makes the source produce at the pace of the clock, as a microphone would, rather
    // than as fast as it is read.
    static const QString description = QStringLiteral("audiotestsrc wave=silence is-live=true");
    return description;
}

// Whether a Pulse element can open the sound server now: a remote
// session or a broken audio stack has none.
bool soundServerReachable()
{
    GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
    if (!sink)
        return false;
    // Reaching READY makes the element connect without playing anything. It must be back in NULL
    // before its last reference goes.
    const bool opened = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return opened;
}

QString captureDescription(const std::optional<QString>& device)
{
    // Throughout this file no value means no device (silence, or a sink that plays nowhere), an
    // empty name means the server's default, and any other name is that device.
    if (!device)
        return silence();
    QString description = QStringLiteral("pulsesrc client-name=Zelk");
    // The name goes into a quoted part of a pipeline description, so a quote in it would end the
    // value early: a"b becomes device="ab".
    if (!device->isEmpty())
        description += QStringLiteral(" device=\"%1\"").arg(QString(*device).remove(QLatin1Char('"')));
    return description;
}

GstElement* makeCapture(const std::optional<QString>& device)
{
    GError* error = nullptr;
    GstElement* element = gst_parse_launch(captureDescription(device).toUtf8().constData(), &error);
    // The parser can set an error and still return an element, so both are released.
    if (error) {
        g_error_free(error);
        if (element)
            gst_object_unref(element);
        return nullptr;
    }
    return element;
}

GstElement* makeSink(const std::optional<QString>& device)
{
    if (!device) {
        GstElement* nowhere = gst_element_factory_make("fakesink", nullptr);
        // Without sync the sink takes each buffer at once instead of waiting for its time, and
        // without async it does not hold up the pipeline's state change until a first buffer
        // arrives.
        if (nowhere)
            g_object_set(nowhere, "sync", FALSE, "async", FALSE, nullptr);
        return nowhere;
    }
    GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
    // Set as a property, so the name needs no quoting here.
    if (sink && !device->isEmpty())
        g_object_set(sink, "device", device->toUtf8().constData(), nullptr);
    return sink;
}

// A capture that fails sends the end of its stream, after which webrtcbin's
// sender would take no more: the end stops here, and the next capture goes on.
void keepStreamOpen(GstElement* source)
{
    GstPad* pad = gst_element_get_static_pad(source, "src");
    if (!pad)
        return;
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        +[](GstPad*, GstPadProbeInfo* info, gpointer) {
            return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP
                                                                                   : GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(pad);
}

// Puts `next` where `old` stands in its bin, linked to the same neighbour.
// Stopping `old` may wait for the sound server: on the media thread only.
void replace(GstElement* old, GstElement* next, bool isSource)
{
    const char* side = isSource ? "src" : "sink";
    // Comes with a reference of its own, released below; null when the element is no longer in a
    // bin.
    GstObject* parent = gst_object_get_parent(GST_OBJECT(old));
    GstPad* pad = gst_element_get_static_pad(old, side);
    GstPad* peer = pad ? gst_pad_get_peer(pad) : nullptr;
    // Locked, so that a state change of the bin cannot start the element again while it is being
    // stopped and removed.
    gst_element_set_locked_state(old, TRUE);
    gst_element_set_state(old, GST_STATE_NULL);
    // The source side of a link goes first in both calls, so the order of the pads depends on
    // which end is being replaced.
    if (peer)
        isSource ? gst_pad_unlink(pad, peer) : gst_pad_unlink(peer, pad);
    if (parent) {
        // Drops the bin's reference; the caller must hold its own on `old` until this function
        // returns.
        gst_bin_remove(GST_BIN(parent), old);
        // Names are unique within a bin and cannot be changed once an element has a parent, so
        // this comes after `old` is removed and before `next` is added.
        if (isSource)
            gst_object_set_name(GST_OBJECT(next), "capture");
        gst_bin_add(GST_BIN(parent), next);
        if (peer) {
            GstPad* nextPad = gst_element_get_static_pad(next, side);
            isSource ? gst_pad_link(nextPad, peer) : gst_pad_link(peer, nextPad);
            gst_object_unref(nextPad);
        }
        if (isSource)
            keepStreamOpen(next);
        // Last, so that the first buffer already finds the link and the probe in place.
        gst_element_sync_state_with_parent(next);
        gst_object_unref(parent);
    } else {
        // The bin is gone, and `next` still has only its floating reference: taking and dropping
        // it frees the element.
        gst_object_unref(gst_object_ref_sink(next));
    }
    if (peer)
        gst_object_unref(peer);
    if (pad)
        gst_object_unref(pad);
}

// Takes `holder` off the running `source` for `peer`, when the source's
// pad is between two buffers, then drops the holder on the media thread.
void relinkWhenIdle(GstElement* source, GstElement* holder, GstPad* peer)
{
    struct Move {
        GstElement* holder;
        GstPad* peer;
    };
    GstPad* pad = gst_element_get_static_pad(source, "src");
    // Owns a reference to each of the two until the probe is destroyed, since the callback may run
    // after this function has returned.
    auto* move = new Move { GST_ELEMENT(gst_object_ref(holder)), GST_PAD(gst_object_ref(peer)) };
    ThreadHandover::release(move);
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_IDLE,
        +[](GstPad* pad, GstPadProbeInfo*, gpointer data) {
            ThreadHandover::acquire(data);
            auto* move = static_cast<Move*>(data);
            // The pad is still linked to the holder, and a pad takes only one peer, so that link
            // is undone first.
            if (GstPad* held = gst_pad_get_peer(pad)) {
                gst_pad_unlink(pad, held);
                gst_object_unref(held);
            }
            gst_pad_link(pad, move->peer);
            // A separate reference for the queued work, because those in `move` go when the probe
            // is removed.
            GstElement* holder = GST_ELEMENT(gst_object_ref(move->holder));
            // The probe can run on the source's streaming thread, so stopping the holder and
            // changing the bin are left to the media thread.
            runOnMediaThread([holder] {
                gst_element_set_locked_state(holder, TRUE);
                gst_element_set_state(holder, GST_STATE_NULL);
                if (GstObject* parent = gst_object_get_parent(GST_OBJECT(holder))) {
                    gst_bin_remove(GST_BIN(parent), holder);
                    gst_object_unref(parent);
                }
                gst_object_unref(holder);
            });
            ThreadHandover::release(data);
            return GST_PAD_PROBE_REMOVE;
        },
        move,
        +[](gpointer data) {
            ThreadHandover::acquire(data);
            auto* move = static_cast<Move*>(data);
            gst_object_unref(move->holder);
            gst_object_unref(move->peer);
            delete move;
        });
    gst_object_unref(pad);
}

// Stops `element` and takes it out of its bin. Stopping a Pulse element
// may wait for the sound server: on the media thread only.
void discard(GstElement* element)
{
    // The caller needs its own reference, as removal from the bin drops the bin's.
    gst_element_set_locked_state(element, TRUE);
    gst_element_set_state(element, GST_STATE_NULL);
    if (GstObject* parent = gst_object_get_parent(GST_OBJECT(element))) {
        gst_bin_remove(GST_BIN(parent), element);
        gst_object_unref(parent);
    }
}

QString describe(const std::optional<QString>& device, const char* none)
{
    if (!device)
        return QLatin1StringView(none);
    return device->isEmpty() ? QStringLiteral("the default device") : *device;
}

} // namespace

PulseAudioIo::PulseAudioIo(QString inputDevice, QString outputDevice, std::shared_ptr<const CaptureChoice> choice,
                           std::shared_ptr<const SoundServerPresence> presence)
    : m_input(std::move(inputDevice))
    , m_output(std::move(outputDevice))
    , m_choice(std::move(choice))
    , m_presence(std::move(presence))
{
}

PulseAudioIo::~PulseAudioIo() = default;

// Called with m_lock held. A failure rules the server out until it is known to have come back.
bool PulseAudioIo::serverUsable() const
{
    if (!m_presence) {
        // Without a device list: asked once, which waits for the server.
        std::call_once(m_probed, [this] { m_probedReachable = soundServerReachable(); });
        // Without a presence nothing tells of a return, so any recorded failure keeps the answer
        // at false.
        return m_probedReachable && !m_failedAt;
    }
    // Not heard of yet: none, as the device lists show none.
    if (!m_presence->reachable().value_or(false))
        return false;
    // A failure noted at 3 comings keeps the server unusable while comings() is still 3; at 4 it
    // has come back since and may be tried again.
    return !m_failedAt || m_presence->comings() > *m_failedAt;
}

// Called with m_lock held. A chosen name wins; with none chosen the answer is left to m_choice, or
// is the empty name, the default device, when there is no m_choice.
std::optional<QString> PulseAudioIo::wantedInput() const
{
    if (!serverUsable())
        return std::nullopt;
    if (!m_input.isEmpty() || !m_choice)
        return m_input;
    return m_choice->unchosenInput();
}

std::optional<QString> PulseAudioIo::wantedOutput() const
{
    if (!serverUsable())
        return std::nullopt;
    return m_output;
}

QString PulseAudioIo::sourceDescription() const
{
    std::lock_guard lock(m_lock);
    if (!wantedInput())
        mediaLog(MediaLogLevel::info, QStringLiteral("no microphone or no sound server: the call sends silence"));
    // Always silence first: the call is published once its sender has caps,
    // and a source's first sound can take seconds (a device waking, a
    // server's long blocks). The source takes over at its first buffer.
    // Named, so that the room's bin hands it back to sourceMade.
    return silence() + QStringLiteral(" name=capture");
}

std::optional<QString> PulseAudioIo::recordsFrom() const
{
    std::lock_guard lock(m_lock);
    return wantedInput();
}

// Finds the silent source made from sourceDescription() by its name and takes it over as the
// current capture.
void PulseAudioIo::sourceMade(GstElement* bin)
{
    GstElement* source = GST_IS_BIN(bin) ? gst_bin_get_by_name(GST_BIN(bin), "capture") : nullptr;
    if (!source)
        return;
    keepStreamOpen(source);
    {
        std::lock_guard lock(m_lock);
        // Recorded as having no device, because it is silence so far. When a microphone is wanted,
        // the refresh queued below therefore finds this slot stale and starts the real source.
        m_capture = Slot { std::make_shared<WeakElement>(source), std::nullopt };
    }
    gst_object_unref(source);
    // The server or its devices may have changed since the description.
    queueRefresh();
}

GstElement* PulseAudioIo::makeOutput()
{
    std::lock_guard lock(m_lock);
    const std::optional<QString> device = wantedOutput();
    GstElement* sink = makeSink(device);
    // The device is kept beside the sink so that replaceStale() can tell later whether it still
    // fits. The slot holds no reference; the sink belongs to the caller.
    if (sink)
        m_outputs.push_back({ std::make_shared<WeakElement>(sink), device });
    return sink;
}

// Returns false when the failed element is none of ours, so the caller can treat the error as its
// own. Otherwise it marks the slot, notes the failure and lets the refresh bring in silence.
bool PulseAudioIo::elementFailed(const GstObject* source)
{
    {
        std::lock_guard lock(m_lock);
        // The reference is dropped before the comparison, which is harmless because from then on
        // only the address is compared.
        const auto mark = [source](Slot& slot) {
            GstElement* held = slot.element->get();
            if (held)
                gst_object_unref(held);
            if (!held || static_cast<const void*>(held) != source)
                return false;
            slot.failed = true;
            return true;
        };
        bool ours = m_capture && mark(*m_capture);
        // mark() stands left of the ||, so it runs even when an earlier slot has matched.
        ours = (m_priming && mark(m_priming->source)) || ours;
        for (Slot& slot : m_outputs)
            ours = mark(slot) || ours;
        if (!ours)
            return false;
        // Remembers how often the server had come by now; serverUsable() waits for a higher count.
        m_failedAt = m_presence ? m_presence->comings() : 0;
    }
    mediaLog(MediaLogLevel::warning,
             QStringLiteral("the sound system stopped: the call goes on in silence until it is back"));
    // Called after the block above, as queueRefresh() takes m_lock itself.
    queueRefresh();
    return true;
}

void PulseAudioIo::setInputDevice(const QString& name)
{
    {
        std::lock_guard lock(m_lock);
        m_input = name;
    }
    queueRefresh();
}

void PulseAudioIo::setOutputDevice(const QString& name)
{
    {
        std::lock_guard lock(m_lock);
        m_output = name;
    }
    queueRefresh();
}

void PulseAudioIo::refresh() { queueRefresh(); }

void PulseAudioIo::queueRefresh()
{
    const std::weak_ptr<PulseAudioIo> self = weak_from_this();
    if (self.expired())
        return; // not shared, so never in a room
    {
        std::lock_guard lock(m_lock);
        // Several changes in a row share one run: it reads the wanted devices only when its turn
        // comes, so it sees the latest of them.
        if (m_refreshQueued)
            return;
        m_refreshQueued = true;
    }
    // Holds only a weak reference, so queued work does not prolong this object's life and does
    // nothing once it is gone.
    runOnMediaThread([self] {
        if (const auto io = self.lock())
            io->replaceStale();
    });
}

// Called with m_lock held. Puts the next capture into the current one's bin, linked to a holder
// that swallows its sound, and records the pair in m_priming. If a part cannot be made or the bin
// is gone, it returns nothing to start and the current capture stays.
std::vector<GstElement*> PulseAudioIo::startPriming(GstElement* current, const QString& device)
{
    GstElement* next = makeCapture(device);
    GstElement* holder = makeSink(std::nullopt);
    GstObject* parent = gst_object_get_parent(GST_OBJECT(current));
    if (!next || !holder || !parent) {
        // Not in a bin yet, so these have only floating references, which must be sunk before they
        // can be released.
        for (GstElement* made : { next, holder })
            if (made)
                gst_object_unref(gst_object_ref_sink(made));
        if (parent)
            gst_object_unref(parent);
        return {};
    }
    keepStreamOpen(next);
    // The bin takes over the floating references, so no extra ones are left to release here.
    gst_bin_add_many(GST_BIN(parent), next, holder, nullptr);
    gst_element_link(next, holder);
    gst_object_unref(parent);
    m_priming = Priming { Slot { std::make_shared<WeakElement>(next), device }, std::make_shared<WeakElement>(holder) };

    struct Watch {
        std::weak_ptr<PulseAudioIo> io;
        std::shared_ptr<WeakElement> source;
    };
    // The probe may outlast this object, hence the weak reference to it. The source's shared
    // pointer tells primed() which attempt has sound.
    auto* watch = new Watch { weak_from_this(), m_priming->source.element };
    ThreadHandover::release(watch);
    GstPad* pad = gst_element_get_static_pad(next, "src");
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        +[](GstPad*, GstPadProbeInfo*, gpointer data) {
            ThreadHandover::acquire(data);
            auto* watch = static_cast<Watch*>(data);
            // The probe runs on the thread that carries the source's buffers; primed() stops and
            // relinks elements, so it is handed to the media thread.
            runOnMediaThread([io = watch->io, source = watch->source] {
                if (const auto self = io.lock())
                    self->primed(source);
            });
            ThreadHandover::release(data);
            // One buffer is enough to know that the source has sound, so the probe takes itself
            // off.
            return GST_PAD_PROBE_REMOVE;
        },
        watch,
        +[](gpointer data) {
            ThreadHandover::acquire(data);
            delete static_cast<Watch*>(data);
        });
    gst_object_unref(pad);
    // Started by the caller, holder first, outside the lock: starting a
    // Pulse element waits for the sound server.
    return { GST_ELEMENT(gst_object_ref(holder)), GST_ELEMENT(gst_object_ref(next)) };
}

// Called with m_lock held. Forgets the waiting source and returns it and its holder, each with a
// reference, for the caller to discard after unlocking. A primed() already queued for them then
// finds no match and does nothing.
std::vector<GstElement*> PulseAudioIo::dropPriming()
{
    std::vector<GstElement*> dropped;
    if (!m_priming)
        return dropped;
    for (const auto& weak : { m_priming->source.element, m_priming->holder })
        if (GstElement* element = weak->get())
            dropped.push_back(element);
    m_priming.reset();
    return dropped;
}

void PulseAudioIo::primed(const std::shared_ptr<WeakElement>& source)
{
    GstElement* old = nullptr;
    GstElement* next = nullptr;
    GstElement* holder = nullptr;
    {
        std::lock_guard lock(m_lock);
        // By now this attempt may have been dropped or followed by another, whose source is a
        // different WeakElement.
        if (!m_priming || m_priming->source.element != source || !m_capture)
            return;
        old = m_capture->element->get();
        next = source->get();
        holder = m_priming->holder->get();
        if (!old || !next || !holder) {
            for (GstElement* held : { old, next, holder })
                if (held)
                    gst_object_unref(held);
            return;
        }
        mediaLog(MediaLogLevel::info,
                 QStringLiteral("the call now records from ") + describe(m_priming->source.device, "silence"));
        // From here on the new source is the current capture, so a failure of it is marked in
        // m_capture.
        m_capture = m_priming->source;
        m_priming.reset();
    }
    GstPad* pad = gst_element_get_static_pad(old, "src");
    // Taken before the old source is discarded, since its pad has no peer afterwards and the new
    // source must be linked to this one.
    GstPad* peer = pad ? gst_pad_get_peer(pad) : nullptr;
    // Its removal unlinks it.
    discard(old);
    if (peer) {
        relinkWhenIdle(next, holder, peer);
        gst_object_unref(peer);
    }
    if (pad)
        gst_object_unref(pad);
    for (GstElement* held : { old, next, holder })
        gst_object_unref(held);
}

// Decides under the lock what has to change and collects it, with references, in the three lists;
// the work that may wait for the sound server follows after the lock is released.
void PulseAudioIo::replaceStale()
{
    struct Swap {
        GstElement* old;
        // Still floating: replace() hands it to the bin or frees it.
        GstElement* next;
        bool isSource;
    };
    std::vector<Swap> swaps;
    std::vector<GstElement*> dropped;
    std::vector<GstElement*> started;
    {
        std::lock_guard lock(m_lock);
        // Cleared before the wanted devices are read, so a change made after this run has looked
        // queues another run.
        m_refreshQueued = false;
        if (m_capture) {
            GstElement* old = m_capture->element->get();
            const std::optional<QString> wanted = wantedInput();
            // Say the call records from "a" and "b" is chosen: the slot is stale and "b" is
            // primed. If "a" is chosen again before "b" has sound, the slot is no longer stale, so
            // "b" is dropped and "a" simply records on.
            const bool stale = old && (m_capture->failed || wanted != m_capture->device);
            // A source still waiting for its first sound that no longer fits.
            if (m_priming && (!stale || m_priming->source.failed || m_priming->source.device != wanted))
                dropped = dropPriming();
            if (!old) {
                m_capture.reset();
            } else if (stale && wanted && !m_priming) {
                // The current one records on until the next one has sound.
                started = startPriming(old, *wanted);
                gst_object_unref(old);
            } else if (stale && !wanted) {
                // Silence has no device to wake, so it replaces the old source directly, without a
                // holder.
                if (GstElement* next = makeCapture(wanted)) {
                    mediaLog(MediaLogLevel::info,
                             QStringLiteral("the call now records from ") + describe(wanted, "silence"));
                    m_capture = Slot { std::make_shared<WeakElement>(next), wanted };
                    swaps.push_back({ old, next, true });
                } else {
                    gst_object_unref(old);
                }
            } else {
                // Either the capture still fits or a fitting source is already waiting for its
                // first sound.
                gst_object_unref(old);
            }
        }
        const std::optional<QString> wanted = wantedOutput();
        for (auto it = m_outputs.begin(); it != m_outputs.end();) {
            GstElement* old = it->element->get();
            if (!old) {
                // The pipeline has let this sink go, so its slot is dropped.
                it = m_outputs.erase(it);
                continue;
            }
            if (it->failed || wanted != it->device) {
                // If no sink can be made, the old slot stays as it is and the next refresh tries
                // again.
                if (GstElement* next = makeSink(wanted)) {
                    mediaLog(MediaLogLevel::info,
                             QStringLiteral("the call now plays to ") + describe(wanted, "nowhere"));
                    *it = Slot { std::make_shared<WeakElement>(next), wanted };
                    swaps.push_back({ old, next, false });
                    ++it;
                    continue;
                }
            }
            gst_object_unref(old);
            ++it;
        }
    }
    // Dropped sources go before new ones start, so an abandoned source is closed first.
    for (GstElement* element : dropped) {
        discard(element);
        gst_object_unref(element);
    }
    for (GstElement* element : started) {
        gst_element_sync_state_with_parent(element);
        gst_object_unref(element);
    }
    for (const Swap& swap : swaps) {
        replace(swap.old, swap.next, swap.isSource);
        // Releases the reference get() gave, which kept the old element alive through its removal.
        gst_object_unref(swap.old);
    }
}

std::shared_ptr<AudioIo> pulseAudioIo(QString inputDevice, QString outputDevice)
{
    // Has neither a capture choice nor a presence: the server is probed once, and after a failure
    // the call stays without it.
    return std::make_shared<PulseAudioIo>(std::move(inputDevice), std::move(outputDevice));
}

} // namespace media
