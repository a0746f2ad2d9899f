#pragma once

#include "Field.h"

#include <QString>
#include <QVariant>

// Which QVariant types hold a whole number (booleans included), and which a
// floating one.
bool isIntegerType(int typeId);
bool isRealType(int typeId);

// The two forms of a value. Storage form is what the database holds and the
// row buffer keeps: qint64, double, QString, QByteArray or null; dates are
// ISO text. Field form is what a field hands out: dates as QDate/QDateTime,
// booleans as bool.
QVariant fieldFormOf(const FieldDef &def, const QVariant &stored);
QVariant storageFormOf(const QVariant &value);

// A value assigned to a field, in the field's form. Throws EConvertError.
QVariant coercedFieldValue(const FieldDef &def, const QVariant &value);

// The text a cell shows for a value in field form.
QString displayTextOf(const FieldDef &def, const QVariant &value);
