#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace devserver {

// A desktop sign-in waiting for its magic link to be opened.
struct PendingSignIn {
    QString pollingId;
    QString email;
    QDateTime expiresAt;
    // Set once the link is opened; handed over by the next poll.
    std::optional<QString> sessionToken;
};

struct MagicLink {
    QString email;
    QString callbackURL;
    QDateTime expiresAt;
    // Opened once; kept a while to tell a second opening why it fails.
    bool used = false;
};

// One "sent" mail, as the outbox page lists it.
struct OutboxMail {
    QString to;
    QString link;
    QDateTime sentAt;
};

struct SignInStore {
    static constexpr qint64 kPendingSeconds = 10 * 60;
    static constexpr qint64 kLinkSeconds = 15 * 60;
    static constexpr qsizetype kOutboxLimit = 100;

    // Opening the link is skipped: requesting it verifies at once.
    bool autoVerify = false;
    QHash<QString, PendingSignIn> pending;
    // Keyed by the one-time token of the link.
    QHash<QString, MagicLink> links;
    QList<OutboxMail> outbox;
};

} // namespace devserver
