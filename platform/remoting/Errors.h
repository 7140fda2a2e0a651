#pragma once

#include <exception>
#include <string>

namespace remoting {

// Root of every exception the remoting layer raises. The class name travels
// in faults, so each subclass reports the name it is registered under.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }
    virtual const char* className() const noexcept { return "Exception"; }

private:
    std::string message_;
};

// A failure of the remoting layer itself: bad stream, bad index, unknown class.
class RemoteError : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "RemoteError"; }
};

// Assign between incompatible objects ("Cannot assign a X to a Y").
class ConvertError : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "ConvertError"; }
};

// A server fault whose class name no registered exception class bears.
class UnregisteredServerError : public RemoteError {
public:
    UnregisteredServerError(std::string serverClass, std::string message)
        : RemoteError(std::move(message)), serverClass_(std::move(serverClass)) {}
    const char* className() const noexcept override { return "UnregisteredServerError"; }
    const std::string& serverClassName() const noexcept { return serverClass_; }

private:
    std::string serverClass_;
};

// A call made with a session the server does not know (any more). Servers
// answer it as a fault of this class name; clients log in again on it.
class SessionNotFoundError : public RemoteError {
public:
    using RemoteError::RemoteError;
    const char* className() const noexcept override { return "SessionNotFound"; }
};

// A call of an operation the server does not answer: the library, the
// service or the operation is unknown to it. Servers answer it as a fault
// of this class name, so that a client can tell it from a refusal of the
// call without reading the message.
class UnknownOperationError : public RemoteError {
public:
    using RemoteError::RemoteError;
    const char* className() const noexcept override { return "UnknownOperation"; }
};

// printf-style helper for the fixed message texts of the layer.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void throwConvert(const char* sourceName, const char* targetName);

} // namespace remoting
