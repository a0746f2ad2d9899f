#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <string>

class TDataSet;

// The one error hierarchy of the class library. Every failure is raised as
// one of these; only the application layer turns them into message boxes.
class EError : public std::exception
{
public:
    // The details, where there are any, say what the engine itself said and
    // which statement it refused; the message is the user's sentence.
    explicit EError(QString message, QString details = {});
    const QString &message() const { return m_message; }
    const QString &details() const { return m_details; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    QString m_details;
    std::string m_utf8;
};

// The database refused something: open, statement, store.
class EDatabaseError : public EError
{
public:
    using EError::EError;
};

// A store refused because another user changed or deleted the row since it
// was read. The dataset it names can read that row again
// (TDataSet::rereadCurrentRow) for the clerk to choose what to keep.
class ERowChangedMeanwhile : public EDatabaseError
{
public:
    ERowChangedMeanwhile(QString message, TDataSet *dataSet);
    TDataSet *dataSet() const;

private:
    QPointer<QObject> m_dataSet;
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
