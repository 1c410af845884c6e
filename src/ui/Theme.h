#pragma once

#include "model/AvatarGradient.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <array>

class Appearance;

// The design values every screen shares, defined once: C++ reads them here,
// QML through the Theme singleton below. The semantic colours that follow
// light and dark come from the application's Appearance.
namespace Theme {

// "#FF6B00", "F80", "80FF0000": 6, 3 or 8 hex digits (8 is alpha first).
// Never fails: anything else is opaque black.
QColor colorFromHex(QStringView hex);

const QColor& accentOrange();
const QColor& statusGreen();
const QColor& statusRed();
const QColor& statusAmber();
// The platform's standard orange, red and green (warnings, calls), not the
// brand accent nor the status colours: each has a light and a dark value.
QColor systemOrange(bool dark);
QColor systemRed(bool dark);
QColor systemGreen(bool dark);

// The named fonts of the screens; the mono ones in monoFamily().
QFont font(int pointSize, QFont::Weight weight = QFont::Normal, bool mono = false);

// Start and end colour of an avatar gradient.
std::array<QColor, 2> gradientColors(AvatarGradient gradient);
// The eight raw gradient names, in their order.
QStringList avatarGradientNames();

// The family nearly every text of the screens is set in.
QString monoFamily();
// Set on the spans that hold emoji, or they draw black.
QString emojiFamily();

} // namespace Theme

// The theme as QML binds it (`Theme.primaryLabel`, `Theme.monoFamily`).
class UiTheme : public QObject {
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
    // The platform's standard colours, brighter in the dark.
    Q_PROPERTY(QColor systemOrange READ systemOrange NOTIFY appearanceChanged)
    Q_PROPERTY(QColor systemRed READ systemRed NOTIFY appearanceChanged)
    Q_PROPERTY(QColor systemGreen READ systemGreen NOTIFY appearanceChanged)
    Q_PROPERTY(QColor systemBlue READ systemBlue NOTIFY appearanceChanged)
    Q_PROPERTY(QFont body14 READ body14 CONSTANT)
    Q_PROPERTY(QFont body14Medium READ body14Medium CONSTANT)
    Q_PROPERTY(QFont body14Semibold READ body14Semibold CONSTANT)
    Q_PROPERTY(QFont caption10 READ caption10 CONSTANT)
    Q_PROPERTY(QFont caption11 READ caption11 CONSTANT)
    Q_PROPERTY(QFont caption12Medium READ caption12Medium CONSTANT)
    Q_PROPERTY(QFont mono11 READ mono11 CONSTANT)
    Q_PROPERTY(QFont mono13 READ mono13 CONSTANT)
    Q_PROPERTY(QFont mono13Bold READ mono13Bold CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QString emojiFamily READ emojiFamily CONSTANT)
    Q_PROPERTY(QStringList gradientNames READ gradientNames CONSTANT)

public:
    explicit UiTheme(QObject* parent = nullptr);

    bool isDark() const;
    QColor windowBackground() const;
    QColor controlBackground() const;
    QColor primaryLabel() const;
    QColor secondaryLabel() const;
    QColor separatorLine() const;
    QColor accentOrange() const { return Theme::accentOrange(); }
    QColor statusGreen() const { return Theme::statusGreen(); }
    QColor statusRed() const { return Theme::statusRed(); }
    QColor statusAmber() const { return Theme::statusAmber(); }
    QColor systemOrange() const { return Theme::systemOrange(isDark()); }
    QColor systemRed() const { return Theme::systemRed(isDark()); }
    QColor systemGreen() const { return Theme::systemGreen(isDark()); }
    QColor systemBlue() const;
    QFont body14() const { return Theme::font(14); }
    QFont body14Medium() const { return Theme::font(14, QFont::Medium); }
    QFont body14Semibold() const { return Theme::font(14, QFont::DemiBold); }
    QFont caption10() const { return Theme::font(10); }
    QFont caption11() const { return Theme::font(11); }
    QFont caption12Medium() const { return Theme::font(12, QFont::Medium); }
    QFont mono11() const { return Theme::font(11, QFont::Normal, true); }
    QFont mono13() const { return Theme::font(13, QFont::Normal, true); }
    QFont mono13Bold() const { return Theme::font(13, QFont::Bold, true); }
    QString monoFamily() const { return Theme::monoFamily(); }
    QString emojiFamily() const { return Theme::emojiFamily(); }
    QStringList gradientNames() const { return Theme::avatarGradientNames(); }

    // Start and end colour of a gradient by its raw name; an unknown name
    // gives the first gradient's.
    Q_INVOKABLE QColor gradientStart(const QString& name) const;
    Q_INVOKABLE QColor gradientEnd(const QString& name) const;
    // `color` at the given alpha (0 to 1), for tints of a theme colour.
    Q_INVOKABLE QColor withAlpha(const QColor& color, qreal alpha) const;

Q_SIGNALS:
    void appearanceChanged();

private:
    Appearance& m_appearance;
};
