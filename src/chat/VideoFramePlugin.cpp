/*
 * Takes a still from a video by running one short-lived GStreamer pipeline per request. The
 * extractor hands a Job to its own thread pool; the Job opens the file paused, waits for the
 * opening frame, seeks to the wanted time, waits again and copies the frame into a QImage. The
 * answer returns to the caller's thread as a queued call. The extractor's destructor raises a stop
 * flag that the waiting jobs watch, then joins the pool, so no Job outlives the flag it refers to.
 */
#include "chat/VideoFrameExtractor.h"

#include <QObject>
#include <QThreadPool>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// A job that never gets a frame gives up after this long; the caller has
// stopped waiting well before.
constexpr auto kGiveUp = std::chrono::seconds(15);
// How often a wait on the bus looks up to see whether the plugin is going.
constexpr GstClockTime kBusSlice = 100 * GST_MSECOND;

// Holds either a frame and an empty error, or a null frame and the reason.
struct Grab {
    QImage frame;
    QString error;
};

// The unref function is a template argument and not a stored pointer, so the deleter has no state
// and the unique_ptr stays as small as a plain pointer.
template <typename T, void (*Unref)(T*)> struct Unreffer {
    void operator()(T* p) const
    {
        if (p)
            Unref(p);
    }
};
// gst_object_unref takes an untyped pointer and so does not fit the parameter of Unreffer; these
// two wrappers give it a type.
void unrefObject(GstElement* e) { gst_object_unref(e); }
void unrefBus(GstBus* b) { gst_object_unref(b); }
using ElementPtr = std::unique_ptr<GstElement, Unreffer<GstElement, unrefObject>>;
using BusPtr = std::unique_ptr<GstBus, Unreffer<GstBus, unrefBus>>;
using MessagePtr = std::unique_ptr<GstMessage, Unreffer<GstMessage, gst_message_unref>>;
using SamplePtr = std::unique_ptr<GstSample, Unreffer<GstSample, gst_sample_unref>>;

// Two pool threads may arrive here together, so call_once lets one start GStreamer while the other
// waits. The failure text is written only inside that call, which makes the later reads need no
// lock. A failed start is not tried again: each later request gets the same text.
bool initialised(QString& error)
{
    static std::once_flag once;
    static QString failure;
    std::call_once(once, [] {
        GError* e = nullptr;
        if (!gst_init_check(nullptr, nullptr, &e)) {
            failure = QStringLiteral("GStreamer could not start: ") + QString::fromUtf8(e ? e->message : "unknown");
            g_clear_error(&e);
        }
    });
    error = failure;
    return failure.isEmpty();
}

// The decoder's pads come later; only the first video one is linked, and a
// sound track's is left open (its buffers are dropped, not waited for).
struct Linking {
    GstElement* next = nullptr;
    // Both flags are atomic because the signal handlers set them on GStreamer's streaming threads
    // while settle reads them on the pool thread.
    std::atomic_bool linked = false;
    std::atomic_bool noMorePads = false;
};

void padAdded(GstElement*, GstPad* pad, gpointer data)
{
    auto* linking = static_cast<Linking*>(data);
    if (linking->linked)
        return;
    // A pad has current caps only once its format is settled; before that it is asked what it
    // could deliver. Both calls hand over a reference, hence the single unref below.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    // Goes by the name of the first structure: "video/x-raw" passes, "audio/x-raw" does not. Empty
    // caps have no first structure, so the size is tested before it is read.
    const bool video = caps && gst_caps_get_size(caps) > 0
        && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
    if (caps)
        gst_caps_unref(caps);
    if (!video)
        return;
    GstPad* sink = gst_element_get_static_pad(linking->next, "sink");
    // The flag rises only on success, so after a failed link a later video pad still gets its
    // chance.
    if (gst_pad_link(pad, sink) == GST_PAD_LINK_OK)
        linking->linked = true;
    gst_object_unref(sink);
}

// Lets settle report a file without video at once instead of waiting for the deadline.
void noMorePads(GstElement*, gpointer data) { static_cast<Linking*>(data)->noMorePads = true; }

QImage toImage(GstSample* sample)
{
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps))
        return {};
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return {};
    // BGRx in memory is Qt's 0xffRRGGBB on this little-endian machine.
    const QImage view(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_WIDTH(&frame),
                      GST_VIDEO_FRAME_HEIGHT(&frame), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGB32);
    // The view only borrows the mapped buffer, so the deep copy has to be made before the unmap;
    // after it the view's pixels are no longer valid.
    QImage copy = view.copy();
    gst_video_frame_unmap(&frame);
    return copy;
}

// Serves one request on one pool thread. The deadline is set at construction and shared by opening
// and seeking, so both together get 15 seconds, not 15 each.
class Job {
public:
    explicit Job(const std::atomic_bool& stopping)
        : m_stopping(stopping)
        , m_deadline(Clock::now() + kGiveUp)
    {
    }

    Grab run(const QUrl& file, qint64 atMs)
    {
        QString error;
        if (!initialised(error))
            return { {}, error };
        if (!build(file, error))
            return { {}, error };
        // Only ASYNC says that an ASYNC_DONE message is still to come; waiting for one after
        // another result could last until the deadline.
        if (m_opening == GST_STATE_CHANGE_ASYNC && !settle(error))
            return { {}, error };
        // The first frame stands in when the seek gives none (a clip that
        // ends before the time asked for).
        SamplePtr first(gst_app_sink_try_pull_preroll(GST_APP_SINK(m_sink), 0));
        gint64 duration = -1;
        // Kept inside the clip, one millisecond before its end: 5000 asked of a 3000 ms clip
        // becomes 2999, and a 1 ms clip gives 0. Without a known duration the caller's time
        // stands.
        qint64 targetMs = atMs;
        if (gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &duration) && duration > 0)
            targetMs = std::min<qint64>(atMs, std::max<qint64>(0, duration / GST_MSECOND - 1));
        SamplePtr sample;
        // At 0 or below the opening frame already is the answer. Otherwise the flush throws away
        // what was decoded for the start and makes the paused sink wait for a new frame, which is
        // why settle runs a second time; ACCURATE asks for the exact time and not the nearest key
        // frame.
        if (targetMs > 0
            && gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME,
                                       GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                       targetMs * GST_MSECOND)
            && settle(error))
            sample.reset(gst_app_sink_try_pull_preroll(GST_APP_SINK(m_sink), 0));
        if (!sample)
            sample = std::move(first);
        // A failed seek may have filled error by now, but that counts only when there is no
        // opening frame either; otherwise that frame is returned without an error.
        if (!sample)
            return { {}, error.isEmpty() ? QStringLiteral("the video gave no frame") : error };
        QImage image = toImage(sample.get());
        return { image, image.isNull() ? QStringLiteral("the frame could not be read") : QString() };
    }

    // GStreamer wants a pipeline in the NULL state before its last reference goes. The change also
    // stops the streaming threads, whose handlers write to m_linking, before the members are
    // destroyed. There is no pipeline when GStreamer could not start.
    ~Job()
    {
        if (m_pipeline)
            gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    }

private:
    // uridecodebin ! videoconvert ! videoscale ! videoflip ! appsink, the
    // flip following the recording's orientation tag and the scale making
    // the pixels square.
    bool build(const QUrl& file, QString& error)
    {
        m_pipeline.reset(gst_pipeline_new(nullptr));
        GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
        GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
        GstElement* scale = gst_element_factory_make("videoscale", nullptr);
        GstElement* flip = gst_element_factory_make("videoflip", nullptr);
        m_sink = gst_element_factory_make("appsink", nullptr);
        // Nothing owns the elements yet, so those that were made are released by hand. m_sink is
        // cleared because it would otherwise point to a released element.
        if (!m_pipeline || !decoder || !convert || !scale || !flip || !m_sink) {
            for (GstElement* e : { decoder, convert, scale, flip, m_sink })
                if (e)
                    gst_object_unref(e);
            m_sink = nullptr;
            error = QStringLiteral("a GStreamer element is missing");
            return false;
        }
        // From here the pipeline owns the five elements, so the later error paths just return and
        // leave the clean-up to the destructor.
        gst_bin_add_many(GST_BIN(m_pipeline.get()), decoder, convert, scale, flip, m_sink, nullptr);
        g_object_set(decoder, "uri", file.toEncoded().constData(), nullptr);
        gst_util_set_object_arg(G_OBJECT(flip), "video-direction", "auto");
        // The format must match toImage, which reads the plane as Format_RGB32; change both
        // together.
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "pixel-aspect-ratio",
                                            GST_TYPE_FRACTION, 1, 1, nullptr);
        g_object_set(m_sink, "caps", caps, "sync", FALSE, "max-buffers", 1, "enable-last-sample", FALSE, nullptr);
        gst_caps_unref(caps);
        // The decoder is left out because it has no pads until it has looked into the file;
        // padAdded joins it to convert.
        if (!gst_element_link_many(convert, scale, flip, m_sink, nullptr)) {
            error = QStringLiteral("the frame pipeline could not be linked");
            return false;
        }
        // The target, the handlers and the bus have to be ready before the change to PAUSED, which
        // starts the threads that add pads and post errors.
        m_linking.next = convert;
        g_signal_connect(decoder, "pad-added", G_CALLBACK(padAdded), &m_linking);
        g_signal_connect(decoder, "no-more-pads", G_CALLBACK(noMorePads), &m_linking);
        m_bus.reset(gst_element_get_bus(m_pipeline.get()));
        m_opening = gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
        if (m_opening == GST_STATE_CHANGE_FAILURE) {
            error = busError().value_or(QStringLiteral("the video could not be opened"));
            return false;
        }
        return true;
    }

    // Takes an error that is already on the bus, without waiting. Other messages ahead of it are
    // dropped on the way.
    std::optional<QString> busError()
    {
        MessagePtr message(gst_bus_pop_filtered(m_bus.get(), GST_MESSAGE_ERROR));
        if (!message)
            return std::nullopt;
        return errorText(message.get());
    }

    static QString errorText(GstMessage* message)
    {
        GError* e = nullptr;
        gst_message_parse_error(message, &e, nullptr);
        const QString text = QString::fromUtf8(e ? e->message : "GStreamer error");
        g_clear_error(&e);
        return text;
    }

    // Waits for the pipeline to stand paused on a frame after a state change
    // or a seek.
    bool settle(QString& error)
    {
        // Each turn looks at the stop flag, the deadline and the tracks, then waits on the bus for
        // at most 100 ms, so a stop is noticed about that soon.
        while (true) {
            if (m_stopping) {
                error = QStringLiteral("stopped");
                return false;
            }
            if (Clock::now() >= m_deadline) {
                error = QStringLiteral("the video gave no frame in time");
                return false;
            }
            // noMorePads is read first on purpose: the decoder signals it after its last pad, so
            // once it is true, linked has its final value. Read the other way round, a link made
            // between the two reads would be missed.
            if (m_linking.noMorePads && !m_linking.linked) {
                error = QStringLiteral("no video track");
                return false;
            }
            MessagePtr message(gst_bus_timed_pop_filtered(
                m_bus.get(), kBusSlice, GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS)));
            if (!message)
                continue;
            switch (GST_MESSAGE_TYPE(message.get())) {
            case GST_MESSAGE_ASYNC_DONE:
                return true;
            case GST_MESSAGE_ERROR:
                error = errorText(message.get());
                return false;
            // The filter lets only three types through, so this is the end of the stream, reached
            // before the sink had a frame. After a seek, run then falls back on the opening frame.
            default:
                error = QStringLiteral("the video ended without a frame");
                return false;
            }
        }
    }

    // Belongs to the extractor, which waits for its jobs before it goes.
    const std::atomic_bool& m_stopping;
    const Clock::time_point m_deadline;
    ElementPtr m_pipeline;
    // Borrowed from the pipeline, so it is valid only as long as m_pipeline is and is not
    // unreferenced separately.
    GstElement* m_sink = nullptr;
    BusPtr m_bus;
    GstStateChangeReturn m_opening = GST_STATE_CHANGE_FAILURE;
    Linking m_linking;
};

} // namespace

// Each request runs a small GStreamer pipeline on a thread of the plugin's
// own: opening and decoding a clip takes long enough to stall the screen.
class GStreamerFrameExtractor final : public QObject, public VideoFrameExtractor {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ZelkVideoFrameExtractor_iid)
    Q_INTERFACES(VideoFrameExtractor)

public:
    // At most two clips are opened at once. Further requests wait in the pool, and their time
    // limit does not run yet, because the Job is built only when its turn comes.
    GStreamerFrameExtractor() { m_pool.setMaxThreadCount(2); }

    ~GStreamerFrameExtractor() override
    {
        // The flag must rise before the wait, or the wait could last as long as the jobs' own
        // deadlines. Requests still queued in the pool also run, but give up when they come to
        // settle.
        m_stopping = true;
        m_pool.waitForDone();
    }

    void extractFrame(const QUrl& file, qint64 atMs, Done done) override
    {
        // Lives on the caller's thread, so the answer comes back there.
        auto* receiver = new QObject;
        m_pool.start([this, receiver, file, atMs, done = std::move(done)]() mutable {
            Grab grab = Job(m_stopping).run(file, atMs);
            // The queued call runs done in the receiver's thread, so that thread needs a running
            // event loop. The receiver serves this one answer and is deleted with it.
            QMetaObject::invokeMethod(
                receiver,
                [receiver, done = std::move(done), grab = std::move(grab)] {
                    done(grab.frame, grab.frame.isNull() ? grab.error : QString());
                    delete receiver;
                },
                Qt::QueuedConnection);
        });
    }

private:
    std::atomic_bool m_stopping = false;
    QThreadPool m_pool;
};

#include "VideoFramePlugin.moc"
