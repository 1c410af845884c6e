/*
 * Stands in for video decoding: extractFrame only queues the file, the time and the callback, and
 * a test answers by index with deliver or fail.
 */
#pragma once

#include "chat/VideoFrameExtractor.h"

#include <QList>

// Holds every request until the test answers it.
class FakeVideoFrameExtractor final : public VideoFrameExtractor {
public:
    struct Request {
        QUrl file;
        qint64 atMs = 0;
        Done done;
    };

    void extractFrame(const QUrl& file, qint64 atMs, Done done) override
    {
        requests.append({ file, atMs, std::move(done) });
    }

    // Answered requests stay in the list, so later indexes do not shift.
    void deliver(qsizetype i, const QImage& frame) { requests[i].done(frame, QString()); }
    void fail(qsizetype i, const QString& error) { requests[i].done(QImage(), error); }

    QList<Request> requests;
};
