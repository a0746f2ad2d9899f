#include "Exceptions.h"

#include <utility>

EError::EError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toStdString())
{
}

EAbort::EAbort() : EError(QStringLiteral("Operation aborted")) {}

void Abort()
{
    throw EAbort();
}
