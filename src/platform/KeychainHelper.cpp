#include "KeychainHelper.h"

#include "model/ClientError.h"
#include "model/Log.h"
#include "platform/SecretServiceKeychain.h"

#include <QPointer>
#include <QSettings>

// Hands the queue on when an operation ends, however it ends.
class KeychainHelper::Turn {
public:
    explicit Turn(KeychainHelper* helper)
        : m_helper(helper)
    {
    }
    Turn(Turn&& other) noexcept
        : m_helper(std::exchange(other.m_helper, nullptr))
    {
    }
    Turn& operator=(Turn&&) = delete;
    ~Turn()
    {
        if (m_helper)
            m_helper->finishTurn();
    }
    // Null once the helper is gone.
    KeychainHelper* helper() const { return m_helper.data(); }

private:
    QPointer<KeychainHelper> m_helper;
};

namespace {

bool removalPending(const QString& key)
{
    return QSettings().value(KeychainHelper::kPendingRemovalsKey).toStringList().contains(key);
}

void setRemovalPending(const QString& key, bool pending)
{
    QSettings settings;
    QStringList keys = settings.value(KeychainHelper::kPendingRemovalsKey).toStringList();
    if (keys.contains(key) == pending)
        return;
    if (pending)
        keys.append(key);
    else
        keys.removeAll(key);
    if (keys.isEmpty())
        settings.remove(KeychainHelper::kPendingRemovalsKey);
    else
        settings.setValue(KeychainHelper::kPendingRemovalsKey, keys);
}

} // namespace

KeychainHelper::KeychainHelper(std::shared_ptr<KeychainStore> store, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
{
}

// A wait left queued would never resume, and its frame would leak: each one
// ends here, seeing the helper closing, and does nothing.
KeychainHelper::~KeychainHelper()
{
    m_closing = true;
    const QList<std::coroutine_handle<>> waiting = m_waiting.values();
    m_waiting.clear();
    for (const std::coroutine_handle<> handle : waiting)
        handle.resume();
}

std::shared_ptr<KeychainStore> KeychainHelper::systemStore() { return std::make_shared<SecretServiceKeychain>(); }

struct KeychainHelper::TurnAwaiter {
    KeychainHelper* helper;
    quint64 ticket;

    bool await_ready() const noexcept { return helper->m_serving == ticket; }
    void await_suspend(std::coroutine_handle<> waiting) { helper->m_waiting.insert(ticket, waiting); }
    void await_resume() const noexcept { }
};

QCoro::Task<std::optional<KeychainHelper::Turn>> KeychainHelper::enterQueue()
{
    QPointer<KeychainHelper> self(this);
    const quint64 ticket = m_nextTicket++;
    co_await TurnAwaiter { this, ticket };
    if (!self || self->m_closing)
        co_return std::nullopt;
    co_return std::optional<Turn>(std::in_place, this);
}

void KeychainHelper::finishTurn()
{
    const quint64 ticket = ++m_serving;
    if (!m_waiting.contains(ticket))
        return;
    // On a later pass, not inside the operation that just ended. The wait
    // stays queued until then: a helper gone first drops the call, and its
    // destructor ends the wait with the others.
    QMetaObject::invokeMethod(
        this,
        [this, ticket] {
            if (const std::coroutine_handle<> next = m_waiting.take(ticket))
                next.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<QString>> KeychainHelper::load(QString key)
{
    const std::optional<Turn> turn = co_await enterQueue();
    if (!turn)
        co_return std::nullopt;
    const std::shared_ptr<KeychainStore> store = m_store;
    std::optional<QString> value;
    if (removalPending(key)) {
        // Signed out, but the item outlived its delete: gone now if the
        // keyring lets it, and never handed out either way.
        KeychainStore::Status status;
        try {
            status = co_await store->remove(QString(kService), key);
        } catch (...) {
            status = { -1, currentErrorText() };
        }
        if (KeychainHelper* self = turn->helper()) {
            self->m_lastSaved.remove(key);
            self->noteRemoval(key, status);
        }
        co_return std::nullopt;
    }
    try {
        value = co_await store->load(QString(kService), key);
    } catch (...) {
        // The key names the entry; the failure's text never holds its value.
        Log::line(QStringLiteral("[Keychain] Failed to read ") + key + QStringLiteral(": ") + currentErrorText());
        value.reset();
    }
    if (KeychainHelper* self = turn->helper()) {
        if (value)
            self->m_lastSaved.insert(key, *value);
        else
            self->m_lastSaved.remove(key);
    }
    co_return value;
}

QCoro::Task<void> KeychainHelper::save(QString value, QString key)
{
    const std::optional<Turn> turn = co_await enterQueue();
    if (!turn)
        co_return;
    const auto last = m_lastSaved.constFind(key);
    if (last != m_lastSaved.constEnd() && *last == value)
        co_return;
    const std::shared_ptr<KeychainStore> store = m_store;
    KeychainStore::Status status;
    try {
        status = co_await store->save(QString(kService), key, value);
    } catch (const std::exception& e) {
        status = { -1, QString::fromUtf8(e.what()) };
    }
    KeychainHelper* self = turn->helper();
    // The new value replaced whatever a failed delete left.
    if (status.ok())
        setRemovalPending(key, false);
    if (self && status.ok())
        self->m_lastSaved.insert(key, value);
    else if (self)
        self->m_lastSaved.remove(key);
    // Without a keyring (or with a locked one) every save fails the same way:
    // one line says so.
    if (!status.ok() && self && !self->m_saveFailureLogged) {
        self->m_saveFailureLogged = true;
        QString line = QStringLiteral("[Keychain] Failed to save: ") + QString::number(status.code);
        if (!status.message.isEmpty())
            line += QStringLiteral(" (") + status.message + QLatin1Char(')');
        Log::line(line);
    }
}

QCoro::Task<void> KeychainHelper::remove(QString key)
{
    const std::optional<Turn> turn = co_await enterQueue();
    if (!turn)
        co_return;
    m_lastSaved.remove(key);
    const std::shared_ptr<KeychainStore> store = m_store;
    KeychainStore::Status status;
    try {
        status = co_await store->remove(QString(kService), key);
    } catch (...) {
        status = { -1, currentErrorText() };
    }
    if (KeychainHelper* self = turn->helper())
        self->noteRemoval(key, status);
}

void KeychainHelper::noteRemoval(const QString& key, const KeychainStore::Status& status)
{
    setRemovalPending(key, !status.ok());
    if (status.ok()) {
        m_removeFailureLogged.remove(key);
        return;
    }
    if (m_removeFailureLogged.contains(key))
        return;
    m_removeFailureLogged.insert(key);
    QString line
        = QStringLiteral("[Keychain] Failed to delete ") + key + QStringLiteral(": ") + QString::number(status.code);
    if (!status.message.isEmpty())
        line += QStringLiteral(" (") + status.message + QLatin1Char(')');
    Log::line(line + QStringLiteral("; tried again at the next chance, and never read back"));
}

QCoro::Task<void> KeychainHelper::settled()
{
    // Entering the queue is the whole wait; the turn ends at once.
    (void)co_await enterQueue();
}
