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
    // Set once its own link is opened; handed over by the next poll.
    std::optional<QString> sessionToken;
    // A link was sent for it: a second one may not take it over.
    bool linked = false;
};

struct MagicLink {
    QString email;
    QString callbackURL;
    QDateTime expiresAt;
    // The one poll this link verifies: the one its requester opened.
    std::optional<QString> pollingId;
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
    // Sign-in mails to one address within a window, for one requester (its
    // poll, else its peer address), and for everyone together: so that a
    // stranger spends a stranger's allowance and not the person's own.
    static constexpr int kMailsPerWindow = 5;
    static constexpr int kMailsPerAddressWindow = 20;
    static constexpr qint64 kMailWindowSeconds = 60;
    // Carries a poll's id from its start to the link request of the same client.
    static constexpr QLatin1StringView kPollCookie { "zelk.sign-in-poll" };

    // Opening the link is skipped: requesting it verifies at once.
    bool autoVerify = false;
    QHash<QString, PendingSignIn> pending;
    // Keyed by the one-time token of the link.
    QHash<QString, MagicLink> links;
    QList<OutboxMail> outbox;
    // When mails went to each address lately, oldest first; and by address
    // and requester.
    QHash<QString, QList<QDateTime>> mailTimes;
    QHash<QString, QList<QDateTime>> requesterMailTimes;
};

} // namespace devserver
