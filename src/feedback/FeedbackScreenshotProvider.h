#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

// The feedback sheet's preview, served from memory so that the window's
// picture never reaches the disk. Registered on each engine under kName.
class FeedbackScreenshotProvider final : public QQuickImageProvider {
public:
    static inline const QString kName = QStringLiteral("feedbackshot");

    FeedbackScreenshotProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // Keeps the picture under a new key until drop(key).
    static QString put(const QImage& image);
    static void drop(const QString& key);
};
