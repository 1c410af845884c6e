#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The common base of the client's own failures. `errorDescription()` is the
// one text a user or a log line gets; `what()` is the same text in UTF-8.
class ClientError : public std::exception {
public:
    virtual QString errorDescription() const = 0;

    const char* what() const noexcept final
    {
        m_what = errorDescription().toUtf8();
        return m_what.constData();
    }

protected:
    ClientError() = default;
    ClientError(const ClientError&) = default;
    ClientError& operator=(const ClientError&) = default;

private:
    mutable QByteArray m_what;
};

// The text of any failure: ours, a standard exception's, or "unknown error".
inline QString describeError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ClientError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        // Not ours and not standard: nothing to read, and the caller logs.
        return QStringLiteral("unknown error");
    }
}

// The same, inside a catch block.
inline QString currentErrorText() { return describeError(std::current_exception()); }
