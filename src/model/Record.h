#pragma once

// The record codec. Each value record lists its fields once, in a small
// table returned by `fields()`; decoding, encoding, equality and hashing all
// walk that table, so the strict JSON rules live here and nowhere else:
//  - unknown keys are ignored;
//  - an optional key that is absent or null gives no value;
//  - a required key that is missing, null or of the wrong JSON type, or an
//    enumeration text that is not one of its raw texts, fails the record and
//    everything that contains it;
//  - a lenient key (the socket events' optional keys) reads as absent also
//    when its value has the wrong JSON type or does not decode;
//  - writing leaves absent optionals out and never writes null.

#include "DateRule.h"
#include "DecodeError.h"
#include "FieldTable.h"
#include "Text.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <array>
#include <concepts>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace rec {

// ---- Field descriptors --------------------------------------------------

// A text field may carry a bound: a longer text is cut (boundedText).
template <class C, class M> struct Req {
    QLatin1StringView key;
    M C::*member;
    qsizetype bound = 0;
};
template <class C, class M> struct Opt {
    QLatin1StringView key;
    std::optional<M> C::*member;
    qsizetype bound = 0;
};
template <class C, class M> struct Dflt {
    QLatin1StringView key;
    M C::*member;
    M fallback;
};
template <class C, class M> struct Lenient {
    QLatin1StringView key;
    std::optional<M> C::*member;
    qsizetype bound = 0;
};
// Takes part in equality and hashing only; never in JSON.
template <class C, class M> struct Local {
    M C::*member;
};

template <class C, class M> constexpr Req<C, M> req(const char* key, M C::*member)
{
    return { QLatin1StringView(key), member };
}
template <class C, class M> constexpr Opt<C, M> opt(const char* key, std::optional<M> C::*member)
{
    return { QLatin1StringView(key), member };
}
template <class C> constexpr Req<C, QString> req(const char* key, QString C::*member, qsizetype bound)
{
    return { QLatin1StringView(key), member, bound };
}
template <class C> constexpr Opt<C, QString> opt(const char* key, std::optional<QString> C::*member, qsizetype bound)
{
    return { QLatin1StringView(key), member, bound };
}
template <class C, class M, class V> Dflt<C, M> dflt(const char* key, M C::*member, V fallback)
{
    return { QLatin1StringView(key), member, M(std::move(fallback)) };
}
template <class C, class M> constexpr Lenient<C, M> lenient(const char* key, std::optional<M> C::*member)
{
    return { QLatin1StringView(key), member };
}
template <class C>
constexpr Lenient<C, QString> lenient(const char* key, std::optional<QString> C::*member, qsizetype bound)
{
    return { QLatin1StringView(key), member, bound };
}
template <class C, class M> constexpr Local<C, M> local(M C::*member) { return { member }; }

template <class T>
concept Record = requires
{
    T::fields();
};

// A record may extend another's table (a reply that adds a field) by
// deriving from it; the descriptors then name the base's members.
//
// A record may read itself by hand (from the same primitives) when its
// decoding is more than a walk of the table.
template <class T>
concept CustomDecoding = requires(const QJsonObject& o)
{
    {
        T::decodeJson(o)
        } -> std::same_as<T>;
};

// ---- Enumerations with raw texts -----------------------------------------

// Specialise with `static constexpr std::array<std::pair<E, std::string_view>, N> table`
// and `static constexpr std::string_view name`.
template <class E> struct EnumTraits;

template <class E>
concept RawTextEnum = std::is_enum_v<E> && requires
{
    EnumTraits<E>::table;
    EnumTraits<E>::name;
};

template <RawTextEnum E> std::optional<E> parseRaw(QStringView text)
{
    for (const auto& [value, raw] : EnumTraits<E>::table) {
        if (text == QLatin1StringView(raw.data(), qsizetype(raw.size())))
            return value;
    }
    return std::nullopt;
}

template <RawTextEnum E> QString rawValue(E value)
{
    for (const auto& [v, raw] : EnumTraits<E>::table) {
        if (v == value)
            return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
    }
    Q_UNREACHABLE();
    return QString();
}

// ---- The reply with no fields ---------------------------------------------

struct EmptyResponse {
    friend bool operator==(const EmptyResponse&, const EmptyResponse&) { return true; }
};

// The empty reply record of one subsystem (`Owner` tells them apart): any
// JSON value reads as it, its content ignored, but an empty body is no JSON
// value; only the shared EmptyResponse lets that pass.
template <class Owner> struct OwnEmptyResponse {
    friend bool operator==(const OwnEmptyResponse&, const OwnEmptyResponse&) { return true; }
};

// ---- Values ---------------------------------------------------------------

QLatin1StringView jsonTypeName(const QJsonValue& v);

template <class T> struct JsonCodec;

template <> struct JsonCodec<QString> {
    static constexpr QLatin1StringView expected { "String" };
    static QString decode(const QJsonValue& v)
    {
        if (!v.isString())
            throw DecodeError::typeMismatch(expected, jsonTypeName(v));
        return v.toString();
    }
    static QJsonValue encode(const QString& s) { return s; }
};

template <> struct JsonCodec<bool> {
    static constexpr QLatin1StringView expected { "Bool" };
    static bool decode(const QJsonValue& v)
    {
        if (!v.isBool())
            throw DecodeError::typeMismatch(expected, jsonTypeName(v));
        return v.toBool();
    }
    static QJsonValue encode(bool b) { return b; }
};

template <> struct JsonCodec<qint64> {
    static constexpr QLatin1StringView expected { "Int64" };
    static qint64 decode(const QJsonValue& v)
    {
        if (!v.isDouble())
            throw DecodeError::typeMismatch(expected, jsonTypeName(v));
        // toInteger answers its fallback for fractions and out-of-range values;
        // two different fallbacks tell that apart from a genuine value.
        const qint64 a = v.toInteger(0);
        if (a == 0 && v.toInteger(1) == 1)
            throw DecodeError::corrupt(
                QStringLiteral("Parsed JSON number <%1> does not fit in Int64").arg(v.toDouble(), 0, 'g', 17));
        return a;
    }
    static QJsonValue encode(qint64 n) { return n; }
};

template <> struct JsonCodec<QDateTime> {
    static constexpr QLatin1StringView expected { "Date" };
    static QDateTime decode(const QJsonValue& v)
    {
        if (!v.isString())
            throw DecodeError::typeMismatch(QLatin1StringView("String"), jsonTypeName(v));
        const QString text = v.toString();
        if (auto date = DateRule::parse(text))
            return *date;
        throw DecodeError::corrupt(QStringLiteral("Cannot decode date: ") + text);
    }
    static QJsonValue encode(const QDateTime& d) { return DateRule::format(d); }
};

template <RawTextEnum E> struct JsonCodec<E> {
    static constexpr QLatin1StringView expected { "String" };
    static E decode(const QJsonValue& v)
    {
        if (!v.isString())
            throw DecodeError::typeMismatch(expected, jsonTypeName(v));
        const QString text = v.toString();
        if (auto value = parseRaw<E>(text))
            return *value;
        const auto name = EnumTraits<E>::name;
        throw DecodeError::corrupt(QStringLiteral("Cannot initialize %1 from invalid String value %2")
                                       .arg(QLatin1StringView(name.data(), qsizetype(name.size())), text));
    }
    static QJsonValue encode(E value) { return rawValue(value); }
};

template <class T> struct JsonCodec<QList<T>> {
    static constexpr QLatin1StringView expected { "Array" };
    static QList<T> decode(const QJsonValue& v)
    {
        if (!v.isArray())
            throw DecodeError::typeMismatch(expected, jsonTypeName(v));
        const QJsonArray array = v.toArray();
        QList<T> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            try {
                out.append(JsonCodec<T>::decode(array.at(i)));
            } catch (DecodeError& e) {
                e.prependIndex(i);
                throw;
            }
        }
        return out;
    }
    static QJsonValue encode(const QList<T>& list)
    {
        QJsonArray array;
        for (const T& item : list)
            array.append(JsonCodec<T>::encode(item));
        return array;
    }
};

// A nested optional: null gives no value (used for top-level optional replies
// such as a JSON null where a record may stand).
template <class T> struct JsonCodec<std::optional<T>> {
    static constexpr QLatin1StringView expected = JsonCodec<T>::expected;
    static std::optional<T> decode(const QJsonValue& v)
    {
        if (v.isNull() || v.isUndefined())
            return std::nullopt;
        return JsonCodec<T>::decode(v);
    }
    static QJsonValue encode(const std::optional<T>& o) { return o ? JsonCodec<T>::encode(*o) : QJsonValue(); }
};

template <class T> struct JsonCodec<QHash<QString, T>> {
    static constexpr QLatin1StringView expected { "Dictionary" };
    static QHash<QString, T> decode(const QJsonValue& v)
    {
        if (!v.isObject())
            throw DecodeError::typeMismatch(expected, jsonTypeName(v));
        const QJsonObject object = v.toObject();
        QHash<QString, T> out;
        out.reserve(object.size());
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key();
            try {
                out.insert(key, JsonCodec<T>::decode(it.value()));
            } catch (DecodeError& e) {
                e.prependKey(key);
                throw;
            }
        }
        return out;
    }
    static QJsonValue encode(const QHash<QString, T>& map)
    {
        QJsonObject object;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            object.insert(it.key(), JsonCodec<T>::encode(it.value()));
        return object;
    }
};

template <> struct JsonCodec<EmptyResponse> {
    static constexpr QLatin1StringView expected { "EmptyResponse" };
    static EmptyResponse decode(const QJsonValue&) { return {}; }
    static QJsonValue encode(const EmptyResponse&) { return QJsonObject(); }
};

template <class Owner> struct JsonCodec<OwnEmptyResponse<Owner>> {
    static constexpr QLatin1StringView expected { "EmptyResponse" };
    static OwnEmptyResponse<Owner> decode(const QJsonValue&) { return {}; }
    static QJsonValue encode(const OwnEmptyResponse<Owner>&) { return QJsonObject(); }
};

// ---- Reading and writing one field ---------------------------------------

template <class M> M readRequired(const QJsonObject& o, QLatin1StringView key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd())
        throw DecodeError::missing(key);
    const QJsonValue v = it.value();
    if (v.isNull())
        throw DecodeError::null(key, JsonCodec<M>::expected);
    try {
        return JsonCodec<M>::decode(v);
    } catch (DecodeError& e) {
        e.prependKey(key);
        throw;
    }
}

template <class M> std::optional<M> readOptional(const QJsonObject& o, QLatin1StringView key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd())
        return std::nullopt;
    const QJsonValue v = it.value();
    if (v.isNull())
        return std::nullopt;
    try {
        return JsonCodec<M>::decode(v);
    } catch (DecodeError& e) {
        e.prependKey(key);
        throw;
    }
}

// A required or optional text, cut to `bound` when it has one.
inline QString readText(const QJsonObject& o, QLatin1StringView key, qsizetype bound)
{
    return boundedText(readRequired<QString>(o, key), bound);
}
inline std::optional<QString> readOptionalText(const QJsonObject& o, QLatin1StringView key, qsizetype bound)
{
    std::optional<QString> text = readOptional<QString>(o, key);
    if (text)
        *text = boundedText(std::move(*text), bound);
    return text;
}

template <class T, class C, class M> void readField(const QJsonObject& o, T& out, const Req<C, M>& f)
{
    if constexpr (std::is_same_v<M, QString>)
        out.*f.member = readText(o, f.key, f.bound);
    else
        out.*f.member = readRequired<M>(o, f.key);
}
template <class T, class C, class M> void readField(const QJsonObject& o, T& out, const Opt<C, M>& f)
{
    if constexpr (std::is_same_v<M, QString>)
        out.*f.member = readOptionalText(o, f.key, f.bound);
    else
        out.*f.member = readOptional<M>(o, f.key);
}
template <class T, class C, class M> void readField(const QJsonObject& o, T& out, const Dflt<C, M>& f)
{
    auto value = readOptional<M>(o, f.key);
    out.*f.member = value ? std::move(*value) : f.fallback;
}
template <class T, class C, class M> void readField(const QJsonObject& o, T& out, const Lenient<C, M>& f)
{
    try {
        if constexpr (std::is_same_v<M, QString>)
            out.*f.member = readOptionalText(o, f.key, f.bound);
        else
            out.*f.member = readOptional<M>(o, f.key);
    } catch (const DecodeError&) {
        // The key's own rule, not a failure: a value it cannot use is no value.
        out.*f.member = std::nullopt;
    }
}
template <class T, class C, class M> void readField(const QJsonObject&, T&, const Local<C, M>&) { }

template <class T, class C, class M> void writeField(QJsonObject& o, const T& in, const Req<C, M>& f)
{
    o.insert(f.key, JsonCodec<M>::encode(in.*f.member));
}
template <class T, class C, class M> void writeField(QJsonObject& o, const T& in, const Opt<C, M>& f)
{
    if (const auto& value = in.*f.member)
        o.insert(f.key, JsonCodec<M>::encode(*value));
}
template <class T, class C, class M> void writeField(QJsonObject& o, const T& in, const Dflt<C, M>& f)
{
    o.insert(f.key, JsonCodec<M>::encode(in.*f.member));
}
template <class T, class C, class M> void writeField(QJsonObject& o, const T& in, const Lenient<C, M>& f)
{
    if (const auto& value = in.*f.member)
        o.insert(f.key, JsonCodec<M>::encode(*value));
}
template <class T, class C, class M> void writeField(QJsonObject&, const T&, const Local<C, M>&) { }

template <Record T> QJsonObject encodeRecord(const T& record)
{
    QJsonObject o;
    rec::applyFields([&](const auto&... f) { (writeField(o, record, f), ...); }, T::fields());
    return o;
}

template <Record T> T decodeRecord(const QJsonObject& o)
{
    if constexpr (CustomDecoding<T>) {
        return T::decodeJson(o);
    } else {
        T out {};
        rec::applyFields([&](const auto&... f) { (readField(o, out, f), ...); }, T::fields());
        return out;
    }
}

template <Record T> struct JsonCodec<T> {
    static constexpr QLatin1StringView expected { "Dictionary" };
    static T decode(const QJsonValue& v)
    {
        if (!v.isObject())
            throw DecodeError::typeMismatch(expected, jsonTypeName(v));
        return decodeRecord<T>(v.toObject());
    }
    static QJsonValue encode(const T& r) { return encodeRecord(r); }
};

// ---- Equality ---------------------------------------------------------------

// Types that define their own equality and hash (rich text, for one).
template <class T>
concept SelfComparing = !Record<T> && !RawTextEnum<T> && requires(const T& a)
{
    a == a;
    qHash(a, size_t(0));
};

// All declared before any is defined, so that each finds the others whatever
// the nesting (an optional list of records of optionals...).
inline bool valueEq(const QString& a, const QString& b) { return textEq(a, b); }
inline bool valueEq(bool a, bool b) { return a == b; }
inline bool valueEq(qint64 a, qint64 b) { return a == b; }
inline bool valueEq(const QDateTime& a, const QDateTime& b) { return a == b; }
template <RawTextEnum E> bool valueEq(E a, E b);
template <SelfComparing T> bool valueEq(const T& a, const T& b);
template <Record T> bool valueEq(const T& a, const T& b);
template <class T> bool valueEq(const std::optional<T>& a, const std::optional<T>& b);
template <class T> bool valueEq(const QList<T>& a, const QList<T>& b);

template <RawTextEnum E> bool valueEq(E a, E b) { return a == b; }
template <SelfComparing T> bool valueEq(const T& a, const T& b) { return a == b; }
template <class T> bool valueEq(const QList<T>& a, const QList<T>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!valueEq(a[i], b[i]))
            return false;
    }
    return true;
}
template <class T> bool valueEq(const std::optional<T>& a, const std::optional<T>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || valueEq(*a, *b);
}
template <Record T> bool valueEq(const T& a, const T& b)
{
    // Left to right, stopping at the first difference.
    return rec::applyFields([&](const auto&... f) { return (valueEq(a.*f.member, b.*f.member) && ...); }, T::fields());
}

template <Record T> bool equal(const T& a, const T& b) { return valueEq(a, b); }

// ---- Hashing ---------------------------------------------------------------

inline size_t combine(size_t seed, size_t h) { return QtPrivate::QHashCombine()(seed, h); }

inline size_t valueHash(size_t seed, const QString& s) { return combine(seed, textHash(s)); }
inline size_t valueHash(size_t seed, bool b) { return combine(seed, qHash(b)); }
inline size_t valueHash(size_t seed, qint64 n) { return combine(seed, qHash(n)); }
inline size_t valueHash(size_t seed, const QDateTime& d) { return combine(seed, qHash(d)); }
template <RawTextEnum E> size_t valueHash(size_t seed, E e);
template <SelfComparing T> size_t valueHash(size_t seed, const T& v);
template <Record T> size_t valueHash(size_t seed, const T& r);
template <class T> size_t valueHash(size_t seed, const std::optional<T>& o);
template <class T> size_t valueHash(size_t seed, const QList<T>& list);

template <RawTextEnum E> size_t valueHash(size_t seed, E e) { return combine(seed, qHash(rawValue(e))); }
template <SelfComparing T> size_t valueHash(size_t seed, const T& v) { return combine(seed, qHash(v, size_t(0))); }
template <class T> size_t valueHash(size_t seed, const QList<T>& list)
{
    seed = combine(seed, qHash(list.size()));
    for (const T& item : list)
        seed = valueHash(seed, item);
    return seed;
}
template <class T> size_t valueHash(size_t seed, const std::optional<T>& o)
{
    if (!o)
        return combine(seed, 0);
    return valueHash(combine(seed, 1), *o);
}
template <Record T> size_t valueHash(size_t seed, const T& r)
{
    rec::applyFields([&](const auto&... f) { ((seed = valueHash(seed, r.*f.member)), ...); }, T::fields());
    return seed;
}

template <Record T> size_t hash(const T& r, size_t seed = 0) { return valueHash(seed, r); }

// ---- Plain names of reply types, for the decode-failure log line ----------

template <class T> struct ReplyTraits {
    static QString name() { return QString::fromLatin1(T::kTypeName); }
};
template <class T> struct ReplyTraits<QList<T>> {
    static QString name() { return QStringLiteral("Array<") + ReplyTraits<T>::name() + QLatin1Char('>'); }
};
template <class T> struct ReplyTraits<std::optional<T>> {
    static QString name() { return QStringLiteral("Optional<") + ReplyTraits<T>::name() + QLatin1Char('>'); }
};
template <> struct ReplyTraits<QHash<QString, bool>> {
    static QString name() { return QStringLiteral("Dictionary<String, Bool>"); }
};
template <> struct ReplyTraits<EmptyResponse> {
    static QString name() { return QStringLiteral("EmptyResponse"); }
};
template <class Owner> struct ReplyTraits<OwnEmptyResponse<Owner>> {
    static QString name() { return QStringLiteral("EmptyResponse"); }
};

// ---- Whole documents ---------------------------------------------------------

// Parses any JSON text, bare top-level scalars and null included (Qt's
// reader takes only objects and arrays). Throws DecodeError on malformed text.
QJsonValue parseJson(const QByteArray& bytes);

template <class T> T decode(const QJsonValue& v) { return JsonCodec<T>::decode(v); }

template <class T> T decode(const QByteArray& bytes) { return JsonCodec<T>::decode(parseJson(bytes)); }

template <class T> QJsonValue encode(const T& value) { return JsonCodec<T>::encode(value); }

QByteArray toJsonBytes(const QJsonValue& v);

} // namespace rec

using rec::EmptyResponse;
