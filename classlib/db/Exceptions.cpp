/*
 * Builds the library's errors and routes those raised where no caller can catch them. The one
 * handler is shared through a local static; where it is unset or throws, the message goes to the
 * log.
 */
#include "Exceptions.h"

#include "DataSet.h"

#include <QDebug>

#include <utility>

// m_utf8 is made from m_message, so m_message must stay declared before it; the parameter is
// already moved from by then.
EError::EError(QString message, QString details)
    : m_message(std::move(message)), m_details(std::move(details)), m_utf8(m_message.toStdString())
{
}

ERowChangedMeanwhile::ERowChangedMeanwhile(QString message, TDataSet *dataSet)
    : EDatabaseError(std::move(message)), m_dataSet(dataSet)
{
}

TDataSet *ERowChangedMeanwhile::dataSet() const
{
    // Null once the dataset is destroyed, since QPointer clears itself; callers must check.
    return static_cast<TDataSet *>(m_dataSet.data());
}

EAbort::EAbort() : EError(QStringLiteral("Operation aborted")) {}

void Abort()
{
    throw EAbort();
}

namespace {

BackgroundErrorHandler &backgroundErrorHandler()
{
    static BackgroundErrorHandler handler;
    return handler;
}

}  // namespace

void setBackgroundErrorHandler(BackgroundErrorHandler handler)
{
    backgroundErrorHandler() = std::move(handler);
}

// Without a handler (a tool, a test of the data components) the error is
// still said, on the log.
void reportBackgroundError(const std::exception_ptr &error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &caught) {
        if (backgroundErrorHandler()) {
            try {
                backgroundErrorHandler()(caught);
                return;
            } catch (...) {
            }
        }
        qWarning().noquote() << QString::fromUtf8(caught.what());
    } catch (...) {
        qWarning("unknown error");
    }
}
