/*
 * Rethrows the stored exception to sort it by type: the client's three error types give their
 * errorDescription(), another std::exception its what() read as UTF-8, and anything else a null
 * string.
 */
#pragma once

#include "api/APIError.h"
#include "api/AuthError.h"

#include <QString>

#include <exception>

// The user-readable text of a failure the client's calls can throw.
inline QString describeError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthError& e) {
        return e.errorDescription();
    } catch (const APIError& e) {
        return e.errorDescription();
    } catch (const TransportError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}
