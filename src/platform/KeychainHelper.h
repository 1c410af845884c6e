#pragma once

#include "platform/KeychainStore.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <coroutine>

#include <memory>

// The session token's home between launches: one service, items by key.
// Operations run strictly one after another in the order they were called,
// so assign-then-save and assign-absent-then-delete keep their order even when
// the caller does not await each one.
class KeychainHelper : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kService { "chat.zelk.app" };

    explicit KeychainHelper(std::shared_ptr<KeychainStore> store, QObject* parent = nullptr);
    ~KeychainHelper() override;

    QCoro::Task<std::optional<QString>> load(QString key);
    // Logs "[Keychain] Failed to save: <code> (<reason>)" on the first failure
    // of this helper (one per launch), not on later ones; never throws.
    QCoro::Task<void> save(QString value, QString key);
    // `delete` in the wider system; never throws. A delete that fails (a
    // locked keyring) is logged once and remembered across launches: it is
    // tried again by the next save or delete of the key, and by the next
    // load, which never answers the value a delete was asked to forget.
    QCoro::Task<void> remove(QString key);
    // Resolves once every operation called before it has finished, landed or
    // failed: for whoever did not wait for a write but needs it done.
    QCoro::Task<void> settled();

    // The Secret Service backend, never with a plaintext fallback.
    static std::shared_ptr<KeychainStore> systemStore();

    // Settings key: the keys whose delete has not landed yet.
    static constexpr QLatin1StringView kPendingRemovalsKey { "keychainPendingRemovals" };

private:
    class Turn;
    struct TurnAwaiter;
    // Resolves when every operation called earlier has finished; nothing if
    // the helper went away meanwhile.
    QCoro::Task<std::optional<Turn>> enterQueue();
    void finishTurn();
    // Remembers, or forgets, a delete that has not landed; says so once.
    void noteRemoval(const QString& key, const KeychainStore::Status& status);

    std::shared_ptr<KeychainStore> m_store;
    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
    // Each waiting operation by its ticket, woken once when its turn comes.
    // (A signal that every waiter hears would wake one twice when two turns
    // end within one pass of the loop, its queued resumption outliving it.)
    QHash<quint64, std::coroutine_handle<>> m_waiting;
    // Last value known to be stored per key; skips rewriting the same token
    // on every reply (each write is a D-Bus round trip, maybe an unlock prompt).
    QHash<QString, QString> m_lastSaved;
    bool m_saveFailureLogged = false;
    QSet<QString> m_removeFailureLogged;
    bool m_closing = false;
};
