#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QNetworkReply;

// A remote picture drawn in a circle, fetched afresh from the network each
// time it is made: no image cache and no shader. Only http and https
// addresses are fetched.
class AvatarPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    enum class Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit AvatarPicture(QQuickItem* parent = nullptr);
    ~AvatarPicture() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl& source);
    Status status() const { return m_status; }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sourceChanged();
    void statusChanged();

private:
    void load();
    void setStatus(Status status);

    QUrl m_source;
    Status m_status = Status::Null;
    QImage m_image;
    QPointer<QNetworkReply> m_reply;
    quint64 m_generation = 0;
};
