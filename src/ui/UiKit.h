#pragma once

#include <QColor>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The avatars', round buttons' and row style's rules as QML calls them,
// each with bound arguments so that the binding updates when they change.
class UiKit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit UiKit(QObject* parent = nullptr);

    Q_INVOKABLE QString initials(const QVariant& name) const;
    // A label drawn in capitals ("AWAITING_YOUR_REPLY", "ADMIN") as a
    // reader says it: "Awaiting your reply", "Admin". Other text as it is.
    Q_INVOKABLE QString spokenLabel(const QString& drawn) const;
    // One character only: the chat avatar's rule.
    Q_INVOKABLE QString singleInitial(const QVariant& name) const;
    Q_INVOKABLE bool hasGradient(const QVariant& raw) const;
    // The gradient's colours; only meaningful when hasGradient.
    Q_INVOKABLE QColor gradientStart(const QVariant& raw) const;
    Q_INVOKABLE QColor gradientEnd(const QVariant& raw) const;
    Q_INVOKABLE bool isFetchable(const QString& address) const;
    Q_INVOKABLE bool circleHit(qreal x, qreal y, qreal size, qreal hitInset) const;
    Q_INVOKABLE bool showsHoverLayers(bool isHovered, bool isSelected) const;
    Q_INVOKABLE bool showsGlass(bool isHovered, bool isSelected) const;
};
