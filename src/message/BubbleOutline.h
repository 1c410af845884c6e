#pragma once

#include <QObject>
#include <QPointF>
#include <QtQml/qqmlregistration.h>

// A bubble's outline as the region a right click must land in, for an
// item's containment mask. The path is built only when a click asks: a
// shape for it cost every bubble a parsed outline it never drew.
class BubbleOutline : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double width MEMBER m_width NOTIFY changed)
    Q_PROPERTY(double height MEMBER m_height NOTIFY changed)
    Q_PROPERTY(bool isFromCurrentUser MEMBER m_isFromCurrentUser NOTIFY changed)
    Q_PROPERTY(bool showTail MEMBER m_showTail NOTIFY changed)

public:
    using QObject::QObject;

    Q_INVOKABLE bool contains(const QPointF& point) const;

Q_SIGNALS:
    void changed();

private:
    double m_width = 0;
    double m_height = 0;
    bool m_isFromCurrentUser = false;
    bool m_showTail = false;
};
