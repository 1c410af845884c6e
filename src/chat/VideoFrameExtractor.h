#pragma once

#include <QImage>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <functional>
#include <memory>

// Takes one still frame of a local video, upright (the recording's rotation
// applied), at its own pixel size. A plain interface with no meta-object, so
// the plugin that implements it builds nothing of ours twice.
class VideoFrameExtractor {
public:
    // A null frame and the reason when there is none.
    using Done = std::function<void(const QImage& frame, const QString& error)>;

    virtual ~VideoFrameExtractor() = default;
    // `done` is called once, on the caller's thread, on a later turn of the
    // event loop; never from inside extractFrame. A caller that stops waiting
    // simply ignores a late answer.
    virtual void extractFrame(const QUrl& file, qint64 atMs, Done done) = 0;
};

// The GStreamer plugin, loaded on first use so GStreamer stays out of
// start-up; an extractor that always fails (with the loader's reason) when
// the plugin cannot be loaded.
std::shared_ptr<VideoFrameExtractor> systemVideoFrameExtractor();

#define ZelkVideoFrameExtractor_iid "app.zelk.VideoFrameExtractor/1"
Q_DECLARE_INTERFACE(VideoFrameExtractor, ZelkVideoFrameExtractor_iid)
