#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// A store of small secrets under (service, key). Operations are asynchronous;
// the caller that needs an order between them awaits each in turn.
class KeychainStore {
public:
    // Outcome of a write; `code` is the backend's own error number (0 = success).
    struct Status {
        int code = 0;
        QString message;
        bool ok() const { return code == 0; }
    };

    virtual ~KeychainStore() = default;

    // Nothing when the item is absent or cannot be read.
    virtual QCoro::Task<std::optional<QString>> load(QString service, QString key) = 0;
    // Replaces any earlier value in one step.
    virtual QCoro::Task<Status> save(QString service, QString key, QString value) = 0;
    // Removing an absent item is not an error.
    virtual QCoro::Task<Status> remove(QString service, QString key) = 0;
};
