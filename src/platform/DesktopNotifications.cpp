/*
 * Shows notifications through the desktop's notification server over D-Bus and turns an action on
 * one into opened(). add() sends a request and records it under both the caller's identifier and
 * the server's number; the two maps change together, so signals by number and removals by
 * identifier reach the same entry. What was learned from one server is dropped when it goes away
 * or another one answers. Coroutines that use members after a wait check a QPointer first. The
 * fake answers after one turn of the event loop and keeps its requests in a list.
 */
#include "DesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <QCoro/QCoroDBusPendingReply>
#include <QCoro/QCoroTimer>

#include <chrono>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kRequestedKey = QStringLiteral("permissionRequested");

QDBusMessage methodCall(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

QString desktopEntry()
{
    // add() sends this name both as the icon and as the desktop-entry hint.
    const QString name = QGuiApplication::desktopFileName();
    return name.isEmpty() ? QStringLiteral("zelk") : name;
}

QString describe(const QDBusError& error) { return error.name() + QStringLiteral(": ") + error.message(); }

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QString stateFile, QObject* parent)
    : DesktopNotifications(parent)
    , m_bus(std::move(bus))
    , m_stateFile(std::move(stateFile))
{
    if (!m_bus.isConnected())
        return;
    // Naming the service makes QtDBus drop these unless the current
    // notification server sent them; other clients cannot fake a tap.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
    // Server numbers mean nothing once the server has gone, so a change of owner has to be noticed
    // even when no call is under way.
    m_watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &FreedesktopNotifications::serverChanged);
}

QString FreedesktopNotifications::defaultStateFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/notifications.ini");
}

QString FreedesktopNotifications::escapeMarkup(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the original text, so an ampersand written here is not escaped again: "a<b"
    // becomes "a&lt;b", not "a&amp;lt;b".
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1StringView("&amp;");
            break;
        case u'<':
            out += QLatin1StringView("&lt;");
            break;
        case u'>':
            out += QLatin1StringView("&gt;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool FreedesktopNotifications::wasRequested() const
{
    // A missing file or key gives an invalid QVariant, which reads as false, so permission()
    // answers notDetermined.
    return QSettings(m_stateFile, QSettings::IniFormat).value(kRequestedKey).toBool();
}

QCoro::Task<FreedesktopNotifications::Capabilities> FreedesktopNotifications::fetchCapabilities()
{
    QPointer<FreedesktopNotifications> self(this);
    const QDBusPendingReply<QStringList> reply
        = co_await QDBusPendingReply<QStringList>(m_bus.asyncCall(methodCall(QStringLiteral("GetCapabilities"))));
    if (reply.isError())
        co_return Capabilities { std::nullopt, describe(reply.error()) };
    // The reply is a local value and can be returned even when the object has gone; only the
    // caching is skipped.
    if (self) {
        // Must come before the list is stored: for a new server adopt() calls serverGone(), which
        // would clear the list again.
        adopt(reply.reply().service());
        m_capabilities = reply.value();
    }
    co_return Capabilities { reply.value(), {} };
}

QCoro::Task<NotificationPermission> FreedesktopNotifications::permission()
{
    // Until permission has been requested once, the server is not contacted at all.
    if (!wasRequested())
        co_return NotificationPermission::notDetermined;
    const Capabilities caps = co_await fetchCapabilities();
    // There is no per-application answer to read here: a server that replies counts as authorized,
    // a failed call as denied.
    co_return caps.list ? NotificationPermission::authorized : NotificationPermission::denied;
}

QCoro::Task<PermissionAnswer> FreedesktopNotifications::requestPermission()
{
    {
        // Stored before the server is asked, so a failed request still counts as made and
        // permission() then says denied. The inner block ends the QSettings object before the
        // wait, which writes the key out for the separate object that wasRequested() opens.
        QSettings state(m_stateFile, QSettings::IniFormat);
        state.setValue(kRequestedKey, true);
    }
    const Capabilities caps = co_await fetchCapabilities();
    if (!caps.list)
        co_return PermissionAnswer { false, caps.error };
    co_return PermissionAnswer { true, std::nullopt };
}

// Returns nullopt on success and the error text on failure. The request is taken by value because
// it must outlive the caller's copy across the waits. If this object goes during a wait, the
// answer is nullopt and nothing is recorded.
QCoro::Task<std::optional<QString>> FreedesktopNotifications::add(NotificationRequest request)
{
    QPointer<FreedesktopNotifications> self(this);
    // Filled by an earlier fetch, such as the one in requestPermission(), and cleared by
    // serverGone(). While it is set, the extra round trip is skipped.
    std::optional<QStringList> caps = m_capabilities;
    if (!caps) {
        // Whether the body is markup must be known before it is sent.
        const Capabilities fetched = co_await fetchCapabilities();
        if (!fetched.list)
            co_return fetched.error;
        if (!self)
            co_return std::nullopt;
        caps = fetched.list;
    }

    QVariantMap hints;
    if (request.categoryIdentifier == QLatin1StringView("MESSAGE"))
        hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry());
    // Normal, with the message category above: a critical one would pass
    // do-not-disturb but never expire, so a message the person did not see
    // would stay on screen for good.
    if (request.isTimeSensitive)
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));

    const auto previous = m_shown.constFind(request.identifier);
    // 0 asks for a new notification. If this identifier is on screen as number 7, sending 7 makes
    // the server replace that one instead of adding a second.
    const uint replacesId = previous == m_shown.cend() ? 0 : previous->serverId;
    const QString body = caps->contains(QLatin1StringView("body-markup")) ? escapeMarkup(request.body) : request.body;

    QDBusMessage call = methodCall(QStringLiteral("Notify"));
    // The order is fixed by the Notify call: name, number to replace, icon, title, body, actions,
    // hints, timeout. "default" is the action for a click on the notification itself, and -1
    // leaves the timeout to the server.
    call << QCoreApplication::applicationName() << replacesId << desktopEntry() << request.title << body
         << QStringList { QStringLiteral("default"), QStringLiteral("Open") } << hints << int(-1);
    const QDBusPendingReply<uint> reply = co_await QDBusPendingReply<uint>(m_bus.asyncCall(call));
    if (reply.isError())
        co_return describe(reply.error());
    if (!self)
        co_return std::nullopt;
    // Comes before recording: if a different server answered, its predecessor's entries are
    // cleared first and the new one survives.
    adopt(reply.reply().service());
    // Removes the old number as well. If 7 was on screen and the server answers 9, m_identifierOf
    // would otherwise still lead from 7 to this identifier.
    forget(request.identifier);
    const uint serverId = reply.value();
    // Copied because the request is moved into the map below.
    const QString identifier = request.identifier;
    m_identifierOf.insert(serverId, identifier);
    m_shown.insert(identifier, Shown { serverId, std::move(request) });
    co_return std::nullopt;
}

QList<NotificationRequest> FreedesktopNotifications::delivered() const
{
    QList<NotificationRequest> out;
    for (const Shown& shown : m_shown)
        out.append(shown.request);
    return out;
}

void FreedesktopNotifications::removeDelivered(const QStringList& identifiers)
{
    for (const QString& identifier : identifiers) {
        const auto it = m_shown.constFind(identifier);
        if (it == m_shown.cend())
            continue;
        QDBusMessage call = methodCall(QStringLiteral("CloseNotification"));
        call << it->serverId;
        m_bus.asyncCall(call);
        // Forgotten at once, without waiting for the reply. The NotificationClosed signal that
        // follows finds no entry and is ignored.
        forget(identifier);
    }
}

// keys() returns a separate list, so entries can be erased while it is walked.
void FreedesktopNotifications::removeAllDelivered() { removeDelivered(m_shown.keys()); }

void FreedesktopNotifications::openSettings()
{
    // Fixed programs and arguments; whichever desktop is installed.
    const bool kde = qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1StringView("KDE"));
    const QPair<QString, QStringList> gnome { QStringLiteral("gnome-control-center"),
                                              { QStringLiteral("notifications") } };
    const QPair<QString, QStringList> plasma { QStringLiteral("systemsettings"),
                                               { QStringLiteral("kcm_notifications") } };
    for (const auto& [program, arguments] : kde ? QList { plasma, gnome } : QList { gnome, plasma }) {
        // False when the program cannot be started, and the loop then tries the other desktop's
        // tool. If neither starts, nothing happens.
        if (QProcess::startDetached(program, arguments))
            return;
    }
}

void FreedesktopNotifications::actionInvoked(uint id, const QString& actionKey)
{
    // Every client hears every server's signals: only our own ids count.
    const auto it = m_identifierOf.constFind(id);
    if (it == m_identifierOf.cend())
        return;
    // The action key is not looked at, since add() offers a single action. The entry stays until
    // the notification is closed, removed or replaced.
    Q_EMIT opened(m_shown.value(*it).request.userInfo);
}

void FreedesktopNotifications::notificationClosed(uint id, uint reason)
{
    // The reason makes no difference: expired, dismissed or closed by a call, the entry goes.
    const auto it = m_identifierOf.constFind(id);
    if (it != m_identifierOf.cend())
        forget(*it);
}

void FreedesktopNotifications::forget(const QString& identifier)
{
    const auto it = m_shown.constFind(identifier);
    if (it == m_shown.cend())
        return;
    // The identifier may refer to the very string held in this map, as when notificationClosed()
    // passes it, so it must not be read after this line.
    m_identifierOf.remove(it->serverId);
    m_shown.erase(it);
}

void FreedesktopNotifications::adopt(const QString& server)
{
    // The name is that of the connection that sent the reply. A different one means the server was
    // replaced, even if the watcher has not reported it yet.
    if (server != m_server)
        serverGone();
    // Set last, because serverGone() clears it.
    m_server = server;
}

void FreedesktopNotifications::serverChanged(const QString& name, const QString& oldOwner, const QString& newOwner)
{
    // Only the loss of the server we spoke to counts; late news of others does not.
    if (!m_server.isEmpty() && oldOwner == m_server)
        serverGone();
}

void FreedesktopNotifications::serverGone()
{
    // A new server knows neither our ids nor necessarily the same markup.
    m_server.clear();
    m_capabilities.reset();
    // Clearing both maps keeps old numbers from closing or replacing a new server's notifications.
    m_shown.clear();
    m_identifierOf.clear();
}

// A fixture may destroy the fake during its one turn of waiting.
QCoro::Task<NotificationPermission> FakeDesktopNotifications::permission()
{
    QPointer<FakeDesktopNotifications> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return self ? NotificationPermission(self->currentPermission) : NotificationPermission::notDetermined;
}

QCoro::Task<PermissionAnswer> FakeDesktopNotifications::requestPermission()
{
    QPointer<FakeDesktopNotifications> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return self ? PermissionAnswer(self->answer) : PermissionAnswer { false, std::nullopt };
}

QCoro::Task<std::optional<QString>> FakeDesktopNotifications::add(NotificationRequest request)
{
    QPointer<FakeDesktopNotifications> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Nothing is stored in either case: a destroyed fake answers nullopt, a set addError is
    // returned as the failure.
    if (!self || addError)
        co_return self ? addError : std::nullopt;
    // As with the real server, a repeated identifier replaces the earlier request; the new one
    // goes to the end of the list.
    added.removeIf([&](const NotificationRequest& r) { return r.identifier == request.identifier; });
    added.append(std::move(request));
    co_return std::nullopt;
}

void FakeDesktopNotifications::removeDelivered(const QStringList& identifiers)
{
    added.removeIf([&](const NotificationRequest& r) { return identifiers.contains(r.identifier); });
}
