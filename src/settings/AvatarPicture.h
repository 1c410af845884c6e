#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QNetworkReply;

// A remote picture drawn in a rounded square, fetched afresh from the network each
// time it is made: no image cache and no shader. Only http and https
// addresses are fetched.
class AvatarPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    // Of the corners the picture is clipped to.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    enum class Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit AvatarPicture(QQuickItem* parent = nullptr);
    ~AvatarPicture() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl& source);
    Status status() const { return m_status; }
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sourceChanged();
    void statusChanged();
    void radiusChanged();

private:
    void load();
    void setStatus(Status status);

    QUrl m_source;
    Status m_status = Status::Null;
    QImage m_image;
    qreal m_radius = 0;
    QPointer<QNetworkReply> m_reply;
    quint64 m_generation = 0;
};
