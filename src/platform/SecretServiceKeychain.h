#pragma once

#include "platform/KeychainStore.h"

// The desktop's Secret Service (gnome-keyring, KWallet's bridge...) through
// QtKeychain. A plaintext fallback is never used: without a Secret Service
// every operation fails and nothing is written to disk. A save that opened
// the keyring's window and failed (the person closed it) is not tried again
// in this run: later saves fail at once.
class SecretServiceKeychain final : public KeychainStore {
public:
    QCoro::Task<std::optional<QString>> load(QString service, QString key) override;
    QCoro::Task<Status> save(QString service, QString key, QString value) override;
    QCoro::Task<Status> remove(QString service, QString key) override;
};
