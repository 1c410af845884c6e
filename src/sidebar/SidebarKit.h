#pragma once

#include <QColor>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The sidebar rows' rules as QML calls them, each with bound arguments so that the
// binding updates when they change.
class SidebarKit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor radarBlue READ radarBlue CONSTANT)

public:
    enum Tint { SecondaryTint, PrimaryTint, AccentTint, RadarBlueTint };
    Q_ENUM(Tint)
    enum Utility { SavedMessages, Radar, Agent };
    Q_ENUM(Utility)

    explicit SidebarKit(QObject* parent = nullptr);

    static QColor radarBlue();

    Q_INVOKABLE int utilityTint(int row, bool isHovered, bool isSelected) const;
    Q_INVOKABLE bool utilityShowsPlate(int row, bool isHovered, bool isSelected) const;
    Q_INVOKABLE QString badgeText(qint64 count) const;
    Q_INVOKABLE QString radarAccessibilityLabel(qint64 clientCount) const;
    // What a reader hears after a conversation row's name: its presence (a
    // direct message's), pin, call line and preview.
    Q_INVOKABLE QString rowDescription(bool isDirectMessage, bool isOnline, bool isPinned, const QString& callText,
                                       const QString& previewText) const;
    Q_INVOKABLE QString pendingTooltip(const QString& email) const;
};
