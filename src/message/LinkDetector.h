#pragma once

#include "model/RichText.h"

#include <QList>
#include <QString>

// Finds the addresses in a message text that become links: http and https
// addresses, "www." addresses (opened over http) and e-mail addresses (as
// mailto). Nothing else is a link: no bare domains, numbers or dates.
// Ranges are in UTF-16 units of the text. Stateless and cheap to share.
class LinkDetector {
public:
    struct Match {
        qsizetype start = 0;
        qsizetype length = 0;
        QString url;
        friend bool operator==(const Match&, const Match&) = default;
    };

    QList<Match> matches(const QString& text) const;

    // The text with its links, underlined when the message is the user's own.
    RichText linkified(const QString& text, bool isOwn) const;
};
