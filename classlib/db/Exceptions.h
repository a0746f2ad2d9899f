#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>

// The one error hierarchy of the class library. Every failure is raised as
// one of these; only the application layer turns them into message boxes.
class EError : public std::exception
{
public:
    explicit EError(QString message);
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// The database refused something: open, statement, store.
class EDatabaseError : public EError
{
public:
    using EError::EError;
};

// A value could not be converted (typed text into a field, a field into a type).
class EConvertError : public EError
{
public:
    using EError::EError;
};

// The silent abort: stops the operation in progress, shows nothing.
class EAbort : public EError
{
public:
    EAbort();
};

[[noreturn]] void Abort();

// Errors met where no caller waits for them, as rows read on the event loop,
// go to the one handler the application layer installs (its error box).
using BackgroundErrorHandler = std::function<void(const std::exception &)>;
void setBackgroundErrorHandler(BackgroundErrorHandler handler);
void reportBackgroundError(const std::exception_ptr &error) noexcept;
