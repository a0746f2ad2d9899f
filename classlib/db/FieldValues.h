#pragma once

#include "FieldDef.h"

#include <QDateTime>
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

// Converts typed text to the value a field of this definition stores.
// Empty text is NULL. Throws EConvertError.
QVariant convertTypedText(const FieldDef &def, const QString &text);

// A value in field form read as the field's accessors hand it out. The
// integers throw EConvertError when empty, not a whole number, or (32 bits)
// out of range; the others read NULL as 0, false and an invalid date.
qint64 integerOf(const FieldDef &def, const QVariant &value);
qint32 integer32Of(const FieldDef &def, const QVariant &value);
double realOf(const FieldDef &def, const QVariant &value);
bool booleanOf(const FieldDef &def, const QVariant &value);
QDateTime dateTimeOf(const FieldDef &def, const QVariant &value);
