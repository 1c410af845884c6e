#include "platform/media/AudioIo.h"

#include <gst/gst.h>

namespace media {

namespace {

class PulseAudioIo final : public AudioIo {
public:
    PulseAudioIo(QString input, QString output)
        : m_input(std::move(input))
        , m_output(std::move(output))
    {
    }
    QString sourceDescription() const override
    {
        QString description = QStringLiteral("pulsesrc client-name=Zelk");
        if (!m_input.isEmpty())
            description += QStringLiteral(" device=\"%1\"").arg(QString(m_input).remove(QLatin1Char('"')));
        return description;
    }
    GstElement* makeOutput() override
    {
        GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
        if (sink && !m_output.isEmpty())
            g_object_set(sink, "device", m_output.toUtf8().constData(), nullptr);
        return sink;
    }

private:
    QString m_input;
    QString m_output;
};

} // namespace

std::shared_ptr<AudioIo> pulseAudioIo(QString inputDevice, QString outputDevice)
{
    return std::make_shared<PulseAudioIo>(std::move(inputDevice), std::move(outputDevice));
}

} // namespace media
