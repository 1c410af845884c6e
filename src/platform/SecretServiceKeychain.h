#pragma once

#include "platform/KeychainStore.h"

// The desktop's Secret Service (gnome-keyring, KWallet's bridge...) through
// QtKeychain. A plaintext fallback is never used: without a Secret Service
// every operation fails and nothing is written to disk. A save into a locked
// keyring (or one without a default collection) first asks the keyring to
// open it and waits, however long, for its prompt's answer; when the person
// dismissed it, later saves of this run fail at once without asking again.
class SecretServiceKeychain final : public KeychainStore {
public:
    QCoro::Task<std::optional<QString>> load(QString service, QString key) override;
    QCoro::Task<Status> save(QString service, QString key, QString value) override;
    QCoro::Task<Status> remove(QString service, QString key) override;
};
