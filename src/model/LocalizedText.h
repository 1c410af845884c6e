#pragma once

#include <QCoreApplication>
#include <QString>

#include <initializer_list>
#include <variant>

// A text of the string table with its arguments: the key is looked up first
// (a key without an entry stands for itself), then each "%lld" takes the next
// integer and each "%@" the next string, in order. So a missing entry still
// shows its arguments.
namespace text {

using Arg = std::variant<qint64, QString>;

inline QString fill(const QString& format, std::initializer_list<Arg> args)
{
    QString out;
    out.reserve(format.size() + 16);
    auto next = args.begin();
    const auto take = [&]() -> QString {
        if (next == args.end())
            return {};
        const Arg& a = *next++;
        if (const auto* n = std::get_if<qint64>(&a))
            return QString::number(*n);
        return std::get<QString>(a);
    };
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == QLatin1Char('%')) {
            if (QStringView(format).mid(i, 4) == QLatin1StringView("%lld")) {
                out += take();
                i += 3;
                continue;
            }
            if (QStringView(format).mid(i, 2) == QLatin1StringView("%@")) {
                out += take();
                i += 1;
                continue;
            }
        }
        out += format.at(i);
    }
    return out;
}

inline QString localized(const char* context, const char* key, std::initializer_list<Arg> args = {})
{
    return fill(QCoreApplication::translate(context, key), args);
}

} // namespace text
