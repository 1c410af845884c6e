#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class Appearance;

// The theme as the screens bind it: the semantic colours that follow light
// and dark, the fixed brand and status colours, the avatar gradients and the
// monospaced family.
class ScreenTheme : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(bool isDark READ isDark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY appearanceChanged)
    Q_PROPERTY(QColor controlBackground READ controlBackground NOTIFY appearanceChanged)
    Q_PROPERTY(QColor primaryLabel READ primaryLabel NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondaryLabel READ secondaryLabel NOTIFY appearanceChanged)
    Q_PROPERTY(QColor separatorLine READ separatorLine NOTIFY appearanceChanged)
    Q_PROPERTY(QColor accentOrange READ accentOrange CONSTANT)
    Q_PROPERTY(QColor statusGreen READ statusGreen CONSTANT)
    Q_PROPERTY(QColor statusRed READ statusRed CONSTANT)
    Q_PROPERTY(QColor statusAmber READ statusAmber CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QStringList gradientNames READ gradientNames CONSTANT)

public:
    explicit ScreenTheme(QObject* parent = nullptr);

    bool isDark() const;
    QColor windowBackground() const;
    QColor controlBackground() const;
    QColor primaryLabel() const;
    QColor secondaryLabel() const;
    QColor separatorLine() const;
    QColor accentOrange() const;
    QColor statusGreen() const;
    QColor statusRed() const;
    QColor statusAmber() const;
    QString monoFamily() const;
    QStringList gradientNames() const;
    // The eight raw names, in their order.
    static QStringList avatarGradientNames();

    // Start and end colour of a gradient by its raw name; an unknown name
    // gives the first gradient's.
    Q_INVOKABLE QColor gradientStart(const QString& name) const;
    Q_INVOKABLE QColor gradientEnd(const QString& name) const;

Q_SIGNALS:
    void appearanceChanged();

private:
    Appearance& m_appearance;
};
