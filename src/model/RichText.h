#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

// The content of a message prepared for display: its plain text and the
// spans that are links, in UTF-16 units. Never markup: whoever draws it
// escapes the text itself. Immutable and shared, so copying a message does
// not copy it.
class RichText {
public:
    enum class Underline { none, single };

    struct LinkSpan {
        qsizetype start = 0;
        qsizetype length = 0;
        QString url;
        // The user's own messages underline their links, since the link
        // colour does not stand out on their bubble.
        Underline underline = Underline::none;
        friend bool operator==(const LinkSpan&, const LinkSpan&) = default;
    };

    RichText()
        : d(std::make_shared<const Data>())
    {
    }
    RichText(QString text, QList<LinkSpan> links)
        : d(std::make_shared<const Data>(Data { std::move(text), std::move(links) }))
    {
    }

    const QString& text() const { return d->text; }
    const QList<LinkSpan>& links() const { return d->links; }

    friend bool operator==(const RichText& a, const RichText& b)
    {
        return a.d == b.d || (a.d->text == b.d->text && a.d->links == b.d->links);
    }
    friend size_t qHash(const RichText& r, size_t seed = 0)
    {
        seed = qHash(r.d->text, seed);
        for (const LinkSpan& span : r.d->links)
            seed = qHashMulti(seed, span.start, span.length, span.url, int(span.underline));
        return seed;
    }

private:
    struct Data {
        QString text;
        QList<LinkSpan> links;
    };
    std::shared_ptr<const Data> d;
};
