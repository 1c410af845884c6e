/*
 * Turns log calls into single lines and hands them, one at a time, to the installed sink or to
 * standard output. Text is escaped before the mutex is taken; the mutex then covers both the
 * choice of the sink and the writing, so lines from several threads do not mix.
 */
#include "Log.h"

#include <QMutex>

#include <cstdio>

namespace {

QMutex& sinkMutex()
{
    static QMutex mutex;
    return mutex;
}

Log::Sink& currentSink()
{
    static Log::Sink sink;
    return sink;
}

bool breaksTheLine(char16_t c)
{
    // C0 and C1 controls (line feed, carriage return, NEL, terminal escapes),
    // DEL, and the Unicode line and paragraph separators.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

// Under the lock.
void write(const QString& text)
{
    // The sink runs with the mutex held, and QMutex is not recursive here, so a sink that logs or
    // calls setSink would deadlock.
    if (const Log::Sink& sink = currentSink()) {
        sink(text);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

namespace Log {

QString escaped(const QString& text)
{
    qsizetype first = 0;
    while (first < text.size() && !breaksTheLine(text.at(first).unicode()))
        ++first;
    if (first == text.size())
        return text;
    QString out = text.left(first);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!breaksTheLine(c)) {
            out += QChar(c);
            continue;
        }
        switch (c) {
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        default:
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
            break;
        }
    }
    return out;
}

void line(const QString& text)
{
    const QString safe = escaped(text);
    QMutexLocker lock(&sinkMutex());
    write(safe);
}

void lines(QLatin1StringView tag, const QString& first, const QStringList& continuations)
{
    const QString head = tag + QLatin1Char(' ');
    QStringList out { escaped(head + first) };
    // Tag "[API]" and text "b" give "[API]", three spaces, then "b".
    for (const QString& more : continuations)
        out.append(escaped(head + QStringLiteral("  ") + more));
    QMutexLocker lock(&sinkMutex());
    for (const QString& text : std::as_const(out))
        write(text);
}

Sink setSink(Sink sink)
{
    QMutexLocker lock(&sinkMutex());
    // Since sinks run under the same mutex, the previous one is no longer being called from here
    // once this returns.
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace Log
