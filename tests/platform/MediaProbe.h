/*
 * Feeds a sine tone into a room and measures the sound that comes out. ProbeAudioIo describes the
 * tone source and builds an output bin whose fakesink passes its buffers to a shared AudioProbe.
 * That callback runs on a GStreamer streaming thread while a test calls read() from its own, so
 * one mutex guards the window, the count and the rate.
 */
#pragma once

#include "platform/media/AudioIo.h"

#include <gst/gst.h>

#include <QString>

#include <cmath>
#include <memory>
#include <mutex>

// A tone instead of a microphone and a measuring sink instead of a
// speaker, so rooms run with no sound hardware.
class AudioProbe {
public:
    struct Reading {
        qint64 samples = 0;
        double rms = 0; // of the last second, full scale 1.0
        double frequencyHz = 0; // from zero crossings over the same span
    };

    // Scales 16-bit samples to -1.0 up to just under 1.0 and keeps the newest second. With 48000
    // held at rate 48000, adding 480 drops the oldest 480; m_samples still counts them all.
    void add(const qint16* data, qsizetype count, int rate)
    {
        std::lock_guard lock(m_lock);
        m_rate = rate;
        for (qsizetype i = 0; i < count; ++i) {
            const double value = data[i] / 32768.0;
            m_window.push_back(value);
        }
        m_samples += count;
        while (qsizetype(m_window.size()) > rate)
            m_window.erase(m_window.begin(), m_window.begin() + qsizetype(m_window.size() - rate));
    }

    Reading read() const
    {
        std::lock_guard lock(m_lock);
        Reading reading;
        reading.samples = m_samples;
        // With no samples the divisions below would be 0 / 0, so zeros are returned.
        if (m_window.empty())
            return reading;
        double sum = 0;
        int crossings = 0;
        for (size_t i = 0; i < m_window.size(); ++i) {
            sum += m_window[i] * m_window[i];
            if (i > 0 && (m_window[i - 1] < 0) != (m_window[i] < 0))
                ++crossings;
        }
        reading.rms = std::sqrt(sum / double(m_window.size()));
        // A sine crosses zero twice per cycle: 880 crossings in 48000 samples at 48000 per second
        // give 440 Hz. Dividing by the window's real length keeps this right before a full second
        // has arrived.
        reading.frequencyHz = crossings / 2.0 / (double(m_window.size()) / m_rate);
        return reading;
    }

private:
    mutable std::mutex m_lock;
    std::vector<double> m_window;
    qint64 m_samples = 0;
    int m_rate = 48000;
};

class ProbeAudioIo final : public media::AudioIo {
public:
    explicit ProbeAudioIo(int toneHz, std::shared_ptr<AudioProbe> probe)
        : m_toneHz(toneHz)
        , m_probe(std::move(probe))
    {
    }
    QString sourceDescription() const override
    {
        return QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.5 freq=%1").arg(m_toneHz);
    }
    // The caps force mono 16-bit samples at 48000, which the callback's cast and fixed rate rely
    // on. Without signal-handoffs the fakesink would not call back at all.
    GstElement* makeOutput() override
    {
        GstElement* bin = gst_parse_bin_from_description(
            "audioconvert ! audioresample ! capsfilter caps=audio/x-raw,format=S16LE,channels=1,rate=48000 ! "
            "fakesink name=probe signal-handoffs=true sync=false",
            TRUE, nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "probe");
        // The handler owns a heap copy of the shared_ptr, freed when it is disconnected, so the
        // probe outlives this object if the sink does.
        g_signal_connect_data(
            sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
                GstMapInfo map;
                if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
                    return;
                (*static_cast<std::shared_ptr<AudioProbe>*>(data))
                    ->add(reinterpret_cast<const qint16*>(map.data), qsizetype(map.size / 2), 48000);
                gst_buffer_unmap(buffer, &map);
            }),
            new std::shared_ptr<AudioProbe>(m_probe),
            +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<AudioProbe>*>(data); },
            GConnectFlags(0));
        // Returns the reference taken by gst_bin_get_by_name; the bin keeps its own.
        gst_object_unref(sink);
        return bin;
    }

private:
    int m_toneHz;
    std::shared_ptr<AudioProbe> m_probe;
};
