#pragma once

#include <QObject>
#include <QString>

// Base of every non-visual component: named, owned by its window.
// Owners destroy their components in reverse order of creation.
class TComponent : public QObject
{
    Q_OBJECT
public:
    explicit TComponent(QObject *owner = nullptr, const QString &name = {});
    QString Name() const { return objectName(); }
};
