#pragma once

#include "platform/KeychainStore.h"

#include <QHash>
#include <QMutex>
#include <QPair>

// A keychain that lives as long as the object, for tests and machines
// without a Secret Service. Each operation completes on the next turn of
// the event loop, as a real backend would, so callers cannot come to rely
// on synchronous completion.
class InMemoryKeychain final : public KeychainStore {
public:
    QCoro::Task<std::optional<QString>> load(QString service, QString key) override;
    QCoro::Task<Status> save(QString service, QString key, QString value) override;
    QCoro::Task<Status> remove(QString service, QString key) override;

    // Test hooks.
    std::optional<QString> peek(const QString& service, const QString& key) const;
    int writeCount() const;
    // Makes later saves fail with this code (0 lets them succeed again).
    void setFailSaves(int code);
    // Makes every later operation take this long (a keyring on a slow bus).
    void setDelay(int ms);

private:
    QCoro::Task<void> nextTurn();

    mutable QMutex m_mutex;
    QHash<QPair<QString, QString>, QString> m_items;
    int m_writes = 0;
    int m_failCode = 0;
    int m_delayMs = 0;
};
