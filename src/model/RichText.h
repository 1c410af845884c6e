#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

// The content of a message prepared for display: its text and the spans that
// are links. Immutable and shared, so copying a message does not copy it.
class RichText {
public:
    struct LinkSpan {
        qsizetype start = 0;
        qsizetype length = 0;
        QString url;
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
            seed = qHashMulti(seed, span.start, span.length, span.url);
        return seed;
    }

private:
    struct Data {
        QString text;
        QList<LinkSpan> links;
    };
    std::shared_ptr<const Data> d;
};
