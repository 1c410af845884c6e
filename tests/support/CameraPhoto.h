#pragma once

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

// A JPEG at a camera's size (6000 × 4000, 24 megapixels): soft gradients
// with some detail, so it compresses as a photo does rather than as flat
// colour.
inline QByteArray cameraPhoto(QSize size = QSize(6000, 4000))
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(0x3a, 0x6e, 0xa5));
    sky.setColorAt(0.6, QColor(0xf2, 0xc1, 0x7d));
    sky.setColorAt(1, QColor(0x2d, 0x4a, 0x22));
    painter.fillRect(image.rect(), sky);
    painter.setPen(QPen(QColor(255, 255, 255, 90), 3));
    for (int x = 0; x < size.width(); x += 37)
        painter.drawLine(x, 0, size.width() - x, size.height());
    painter.end();
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "JPEG", 85);
    return jpeg;
}
