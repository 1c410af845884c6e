#pragma once

#include "model/ClientError.h"

#include <QString>

// A failure of the local store: opening, reading or writing it. The text is
// the database's own account of what went wrong.
class StoreError : public ClientError {
public:
    explicit StoreError(QString text)
        : m_text(std::move(text))
    {
    }

    QString errorDescription() const override { return m_text; }

private:
    QString m_text;
};
