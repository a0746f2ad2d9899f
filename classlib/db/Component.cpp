/*
 * Hands ownership to QObject and keeps the name as objectName.
 */
#include "Component.h"

TComponent::TComponent(QObject *owner, const QString &name) : QObject(owner)
{
    setObjectName(name);
}
