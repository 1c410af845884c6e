/*
 * Decides whether the application looks dark and keeps its palette and semantic colours in step.
 * PortalColorScheme reads the desktop's preference over D-Bus, follows its changes and emits
 * schemeChanged() when the value differs. Appearance::update() runs on that signal and on
 * setForcedDark(); it weighs the forced choice, the desktop's preference and the platform palette
 * in that order, and sets the application palette before it emits isDarkChanged().
 */
#include "Appearance.h"

#include "model/Log.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>

#include <QCoro/QCoroDBusPendingCall>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Lightness runs from 0 to 255, so 128 splits it in half: a window of 0xEC (236) counts as light,
// one of 0x32 (50) as dark.
bool isDarkPalette(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

struct Colors {
    QColor window, control, label, secondary, separator;
};

const Colors& colors(bool dark)
{
    // The fourth number is alpha: 217 of 255 is about 85% opaque and 26 about 10%, so labels and
    // separators blend with what lies under them.
    static const Colors light { QColor(0xEC, 0xEC, 0xEC), QColor(0xFF, 0xFF, 0xFF), QColor(0, 0, 0, 217),
                                QColor(0, 0, 0, 128), QColor(0, 0, 0, 26) };
    static const Colors night { QColor(0x32, 0x32, 0x32), QColor(0x1E, 0x1E, 0x1E), QColor(255, 255, 255, 217),
                                QColor(255, 255, 255, 140), QColor(255, 255, 255, 26) };
    return dark ? night : light;
}

} // namespace

PortalColorScheme::PortalColorScheme(QDBusConnection bus, QObject* parent)
    : ColorSchemeSource(parent)
    , m_bus(std::move(bus))
{
}

void PortalColorScheme::start()
{
    // With no bus connection m_started stays false and the scheme stays noPreference.
    if (m_started || !m_bus.isConnected())
        return;
    m_started = true;
    // Naming the service keeps out the same signal sent by anyone else.
    if (!m_bus.connect(kService, kPath, kSettings, QStringLiteral("SettingChanged"), QStringLiteral("ssv"), this,
                       SLOT(settingChanged(QDBusMessage))))
        Log::line(QStringLiteral("[Appearance] Cannot follow the desktop colour scheme: ")
                  + m_bus.lastError().message());
    // Read only after subscribing, so a change made between the two steps is still heard.
    readInitial();
}

// Gives nullopt for a value that is not an integer, and callers then keep the scheme they have. An
// integer other than 1 or 2 becomes noPreference instead.
std::optional<ColorSchemeSource::Scheme> PortalColorScheme::schemeFromValue(const QVariant& value)
{
    // A uint 1 inside two variants takes two rounds to unwrap and gives dark. After four rounds
    // the loop stops, so a deeper nesting ends as nullopt.
    QVariant v = value;
    // Read wraps the value in a second variant on most portal versions.
    for (int depth = 0; depth < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    if (v.metaType() != QMetaType::fromType<uint>() && v.metaType() != QMetaType::fromType<int>())
        return std::nullopt;
    switch (v.toLongLong()) {
    case 1:
        return Scheme::dark;
    case 2:
        return Scheme::light;
    default:
        return Scheme::noPreference;
    }
}

QCoro::Task<void> PortalColorScheme::readInitial()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kSettings, QStringLiteral("Read"));
    call << kNamespace << kKey;
    // If settingChanged() raises the counter from 0 to 1 during the wait, the comparison after it
    // fails and the older reply is dropped.
    const int changesBefore = m_changesSeen;
    // The object may be destroyed during the wait, so no member may be touched after co_await
    // until this pointer has been checked.
    QPointer<PortalColorScheme> self(this);
    const QDBusMessage reply = co_await m_bus.asyncCall(call);
    if (!self)
        co_return;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        Log::line(QStringLiteral("[Appearance] No desktop colour scheme: ") + reply.errorMessage());
        co_return;
    }
    // A change that came in meanwhile is newer than this answer.
    if (m_changesSeen != changesBefore)
        co_return;
    if (const auto scheme = schemeFromValue(reply.arguments().constFirst()))
        setScheme(*scheme);
}

void PortalColorScheme::settingChanged(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    // The signal is shared by all portal settings; namespace and key pick out the one followed
    // here.
    if (args.size() != 3 || args[0].toString() != kNamespace || args[1].toString() != kKey)
        return;
    // Counted before the value is parsed, so even an unreadable change makes a pending first read
    // give way.
    ++m_changesSeen;
    if (const auto scheme = schemeFromValue(args[2]))
        setScheme(*scheme);
}

void PortalColorScheme::setScheme(Scheme scheme)
{
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    Q_EMIT schemeChanged();
}

// The source must not be null. m_platformDark is computed from m_platformPalette, so the palette
// must stay declared before it in the class.
Appearance::Appearance(ColorSchemeSource* source, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_platformPalette(QGuiApplication::palette())
    , m_platformDark(isDarkPalette(m_platformPalette))
{
    // As a child, the source is deleted together with this object.
    m_source->setParent(this);
    connect(m_source, &ColorSchemeSource::schemeChanged, this, &Appearance::update);
    m_source->start();
    // Starting from the platform's own side means the update() below emits only if the source
    // already asks for the other one.
    m_dark = m_platformDark;
    update();
}

void Appearance::setForcedDark(std::optional<bool> dark)
{
    m_forced = dark;
    update();
}

void Appearance::update()
{
    // On a light platform with a dark desktop preference, dark becomes true and our own palette is
    // set. If the user then forces light, dark equals the platform's side again and the platform
    // palette is put back.
    bool dark = m_platformDark;
    if (m_forced)
        dark = *m_forced;
    else if (m_source->scheme() != ColorSchemeSource::Scheme::noPreference)
        dark = m_source->scheme() == ColorSchemeSource::Scheme::dark;

    // The platform's own palette wherever it already fits.
    const bool wantOwn = dark != m_platformDark;
    if (wantOwn)
        QGuiApplication::setPalette(palette(dark));
    else if (m_ownPalette)
        QGuiApplication::setPalette(m_platformPalette);
    // Remembers that our palette is in place, so the platform's is restored only when there is
    // something to undo.
    m_ownPalette = wantOwn;

    if (m_dark == dark)
        return;
    m_dark = dark;
    Q_EMIT isDarkChanged();
}

QColor Appearance::windowBackground() const { return colors(m_dark).window; }
QColor Appearance::controlBackground() const { return colors(m_dark).control; }
QColor Appearance::primaryLabel() const { return colors(m_dark).label; }
QColor Appearance::secondaryLabel() const { return colors(m_dark).secondary; }
QColor Appearance::separatorLine() const { return colors(m_dark).separator; }

QPalette Appearance::palette(bool dark)
{
    const Colors& c = colors(dark);
    // Solid colours, unlike the translucent labels in Colors.
    const QColor text = dark ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x1C, 0x1C, 0x1C);
    const QColor secondary = dark ? QColor(0x9A, 0x9A, 0x9A) : QColor(0x80, 0x80, 0x80);
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::Base, c.control);
    p.setColor(QPalette::AlternateBase, c.window);
    p.setColor(QPalette::Button, dark ? QColor(0x45, 0x45, 0x45) : QColor(0xFF, 0xFF, 0xFF));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::PlaceholderText, secondary);
    p.setColor(QPalette::ToolTipBase, c.control);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0xFF, 0x6B, 0x00));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0xFF, 0x6B, 0x00));
    p.setColor(QPalette::Mid, dark ? QColor(0x55, 0x55, 0x55) : QColor(0xC8, 0xC8, 0xC8));
    p.setColor(QPalette::Dark, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xA0, 0xA0, 0xA0));
    p.setColor(QPalette::Light, dark ? QColor(0x60, 0x60, 0x60) : QColor(0xFF, 0xFF, 0xFF));
    // These must follow the calls above: setColor() without a group writes every group and would
    // overwrite the disabled colours.
    p.setColor(QPalette::Disabled, QPalette::WindowText, secondary);
    p.setColor(QPalette::Disabled, QPalette::Text, secondary);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, secondary);
    return p;
}
