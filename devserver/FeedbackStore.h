#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace devserver {

// One report as "feedback.submit" took it.
struct FeedbackReport {
    QString id;
    // Who sent it, by the session, whatever the body claims.
    QString senderId;
    QString senderEmail;
    // The body's texts, "screenshot" left out.
    QHash<QString, QString> fields;
    // Decoded from the body; empty without one.
    QByteArray screenshotJpeg;
    QDateTime receivedAt;
};

struct FeedbackStore {
    // Each may carry a full-size screenshot: the oldest go first, beyond
    // either bound.
    static constexpr qsizetype kReportLimit = 50;
    static constexpr qsizetype kScreenshotBytesKept = 256 * 1024 * 1024;

    QList<FeedbackReport> reports;
    int nextNumber = 1;

    void trim()
    {
        qsizetype bytes = 0;
        for (const FeedbackReport& r : reports)
            bytes += r.screenshotJpeg.size();
        while (reports.size() > 1 && (reports.size() > kReportLimit || bytes > kScreenshotBytesKept)) {
            bytes -= reports.first().screenshotJpeg.size();
            reports.removeFirst();
        }
    }

    const FeedbackReport* report(const QString& id) const
    {
        for (const FeedbackReport& r : reports) {
            if (r.id == id)
                return &r;
        }
        return nullptr;
    }
};

} // namespace devserver
