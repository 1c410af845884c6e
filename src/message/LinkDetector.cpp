/*
 * Finds links in two passes over the text and returns them in text order. The first pass moves
 * left to right, tries a web address wherever an h or w stands, and jumps past each one it
 * accepts. The second goes from one @ to the next, grows an e-mail address outwards from it, and
 * drops any that touches a web range. Offsets always refer to the unaltered text, so linkified can
 * hand text and ranges to RichText together.
 */
#include "LinkDetector.h"

#include <QUrl>

#include <algorithm>

namespace {

// The ASCII bound matters because isLetterOrNumber accepts letters of every script: "é" passes
// isWordChar but not this.
bool isAsciiAlnum(QChar c) { return c.unicode() < 128 && c.isLetterOrNumber(); }

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Where an address ends: white space, the characters that quote or wrap an
// address in running text, and emoji or other pictographs (which people
// type straight after a link).
bool endsAddress(QChar c)
{
    // Characters beyond the 16-bit range, most emoji among them, arrive as two surrogates, so the
    // first half already ends the address.
    if (c.isSpace() || c.category() == QChar::Other_Control || c.isSurrogate())
        return true;
    // Catches the pictographs that fit in one unit, such as the sun sign U+2600.
    if (c.category() == QChar::Symbol_Other)
        return true;
    switch (c.unicode()) {
    case u'<':
    case u'>':
    case u'"':
    case u'`':
        return true;
    default:
        return false;
    }
}

bool isTrailingPunctuation(QChar c)
{
    switch (c.unicode()) {
    case u'.':
    case u',':
    case u';':
    case u':':
    case u'!':
    case u'?':
    case u'\'':
    case u'*':
        return true;
    default:
        return false;
    }
}

// A null result means that the character is no closing bracket, which tells trimTrailing to stop.
QChar openerOf(QChar close)
{
    switch (close.unicode()) {
    case u')':
        return u'(';
    case u']':
        return u'[';
    case u'}':
        return u'{';
    default:
        return QChar();
    }
}

// Drops punctuation that ends the sentence rather than the address, and a
// closing bracket that has no opener inside the address.
qsizetype trimTrailing(const QString& text, qsizetype start, qsizetype end)
{
    // Each round drops at most one character and looks again, so mixed endings come off too:
    // "/a)." loses the full stop, then the bracket.
    while (end > start) {
        const QChar last = text.at(end - 1);
        if (isTrailingPunctuation(last)) {
            --end;
            continue;
        }
        const QChar opener = openerOf(last);
        if (opener.isNull())
            break;
        // Counted afresh each round, since the end has moved. "/a_(b)" has one of each and stays
        // whole; "/a_(b))" has one opener and two closers, loses the last bracket and is then
        // balanced.
        qsizetype opens = 0, closes = 0;
        for (qsizetype i = start; i < end; ++i) {
            opens += text.at(i) == opener ? 1 : 0;
            closes += text.at(i) == last ? 1 : 0;
        }
        if (closes <= opens)
            break;
        --end;
    }
    return end;
}

bool startsWithAt(const QString& text, qsizetype at, QLatin1StringView prefix)
{
    return QStringView(text).mid(at).startsWith(prefix, Qt::CaseInsensitive);
}

// A host name of labels of letters, digits and hyphens; with `needsTld`, at
// least two labels and the last of at least two letters.
bool isDomain(QStringView host, bool needsTld)
{
    if (host.isEmpty())
        return false;
    // The split keeps empty parts, so a double, leading or trailing dot shows up as an empty label
    // and fails below.
    const auto labels = host.split(u'.');
    for (const QStringView label : labels) {
        if (label.isEmpty() || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            // Letters of any script pass, which admits international host names.
            if (!c.isLetterOrNumber() && c != u'-')
                return false;
        }
    }
    if (!needsTld)
        return true;
    const QStringView tld = labels.last();
    return labels.size() >= 2 && tld.size() >= 2
        && std::all_of(tld.begin(), tld.end(), [](QChar c) { return c.isLetter(); });
}

// The range is half-open, with end one past the last character. The url can be longer than that
// range, because a scheme may have been put in front.
struct Candidate {
    qsizetype start;
    qsizetype end;
    QString url;
};

// Tries to read a web address that starts exactly at `at`. It takes everything up to a character
// that ends an address, trims the tail, then checks the host on its own and lets QUrl judge the
// whole.
std::optional<Candidate> webAddressAt(const QString& text, qsizetype at)
{
    static constexpr QLatin1StringView kSchemes[] { QLatin1StringView("https://"), QLatin1StringView("http://") };
    static constexpr QLatin1StringView kWww("www.");
    qsizetype hostStart = -1;
    bool isWww = false;
    for (const QLatin1StringView scheme : kSchemes) {
        if (startsWithAt(text, at, scheme)) {
            hostStart = at + scheme.size();
            break;
        }
    }
    if (hostStart < 0) {
        if (!startsWithAt(text, at, kWww))
            return std::nullopt;
        // Not the tail of a longer name ("awww.", "x.www.") or of a path.
        if (at > 0) {
            const QChar before = text.at(at - 1);
            if (isWordChar(before) || before == u'.' || before == u'/' || before == u'@' || before == u'-')
                return std::nullopt;
        }
        hostStart = at;
        isWww = true;
    } else if (at > 0 && isWordChar(text.at(at - 1))) {
        return std::nullopt;
    }

    qsizetype end = hostStart;
    while (end < text.size() && !endsAddress(text.at(end)))
        ++end;
    end = trimTrailing(text, at, end);
    if (end <= hostStart)
        return std::nullopt;

    qsizetype hostEnd = hostStart;
    while (hostEnd < end && text.at(hostEnd) != u'/' && text.at(hostEnd) != u'?' && text.at(hostEnd) != u'#')
        ++hostEnd;
    QStringView authority = QStringView(text).mid(hostStart, hostEnd - hostStart);
    if (const qsizetype userInfo = authority.lastIndexOf(u'@'); userInfo >= 0 && !isWww)
        authority = authority.mid(userInfo + 1);
    QStringView host = authority;
    // A bracketed IPv6 host has colons of its own, so it is not cut at the last one.
    if (const qsizetype port = host.lastIndexOf(u':'); port >= 0 && !host.startsWith(u'['))
        host = host.left(port);
    if (isWww ? !isDomain(host, true) || host.count(u'.') < 2 : !host.startsWith(u'[') && !isDomain(host, false))
        return std::nullopt;

    const QString written = text.mid(at, end - at);
    QString url = isWww ? QStringLiteral("http://") + written : written;
    if (!QUrl(url).isValid())
        return std::nullopt;
    return Candidate { at, end, std::move(url) };
}

bool isLocalPartChar(QChar c)
{
    return isAsciiAlnum(c) || c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-';
}

std::optional<Candidate> emailAround(const QString& text, qsizetype at)
{
    qsizetype start = at;
    while (start > 0 && isLocalPartChar(text.at(start - 1)))
        --start;
    // Leading dots belong to the sentence, so "..joe" before the @ starts at the j.
    while (start < at && text.at(start) == u'.')
        ++start;
    // Nothing usable before the @, or a dot directly before it, means no address.
    if (start == at || text.at(at - 1) == u'.')
        return std::nullopt;
    qsizetype end = at + 1;
    while (end < text.size() && (isAsciiAlnum(text.at(end)) || text.at(end) == u'.' || text.at(end) == u'-'))
        ++end;
    // Gives back a full stop or hyphen that follows the domain, which would otherwise make an
    // empty or malformed last label.
    while (end > at + 1 && (text.at(end - 1) == u'.' || text.at(end - 1) == u'-'))
        --end;
    if (!isDomain(QStringView(text).mid(at + 1, end - at - 1), true))
        return std::nullopt;
    return Candidate { start, end, QStringLiteral("mailto:") + text.mid(start, end - start) };
}

} // namespace

QList<LinkDetector::Match> LinkDetector::matches(const QString& text) const
{
    QList<Match> found;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'h' || c == u'H' || c == u'w' || c == u'W') {
            if (auto web = webAddressAt(text, i)) {
                found.append({ web->start, web->end - web->start, std::move(web->url) });
                // The end lies beyond the start of every accepted address, so the scan always
                // moves forward.
                i = web->end;
                continue;
            }
        }
        ++i;
    }

    // E-mail addresses outside the web addresses found.
    const qsizetype webCount = found.size();
    // Both the @ signs and the web matches come in rising order, so this index never has to go
    // back. E-mail matches are appended behind the web ones, hence the bound webCount.
    qsizetype nextWeb = 0;
    for (qsizetype at = text.indexOf(u'@'); at >= 0; at = text.indexOf(u'@', at + 1)) {
        while (nextWeb < webCount && found.at(nextWeb).start + found.at(nextWeb).length <= at)
            ++nextWeb;
        if (nextWeb < webCount && found.at(nextWeb).start <= at)
            continue;
        auto mail = emailAround(text, at);
        if (!mail)
            continue;
        // The @ may lie before a web address while the domain after it runs into that address, as
        // when a scheme is written straight after "a.". The web address wins.
        const bool overlaps = std::any_of(found.cbegin(), found.cbegin() + webCount, [&](const Match& m) {
            return m.start < mail->end && mail->start < m.start + m.length;
        });
        if (!overlaps)
            found.append({ mail->start, mail->end - mail->start, std::move(mail->url) });
    }
    std::sort(found.begin(), found.end(), [](const Match& a, const Match& b) { return a.start < b.start; });
    return found;
}

RichText LinkDetector::linkified(const QString& text, bool isOwn) const
{
    if (text.isEmpty())
        return RichText(text, {});
    QList<RichText::LinkSpan> spans;
    // The list of matches is a temporary that lives as long as the loop, so the urls can be moved
    // out of it.
    for (Match& m : matches(text))
        spans.append(
            { m.start, m.length, std::move(m.url), isOwn ? RichText::Underline::single : RichText::Underline::none });
    return RichText(text, std::move(spans));
}
