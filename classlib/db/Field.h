#pragma once

#include "FieldDef.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <vector>

class TDataSet;

// One column of a dataset, seen through its current row (or the row being edited).
class TField
{
public:
    TField(TDataSet *dataSet, int index, FieldDef def);

    const QString &FieldName() const { return m_def.name; }
    TFieldType DataType() const { return m_def.type; }
    int Size() const { return m_def.size; }
    int Index() const { return m_index; }
    const FieldDef &def() const { return m_def; }
    TDataSet *DataSet() const { return m_dataSet; }

    bool IsNull() const;
    QVariant Value() const;
    // Throws EConvertError when empty, not a whole number, or outside 32 bits.
    qint32 AsInteger() const;
    qint64 AsLargeInt() const;
    double AsFloat() const;
    bool AsBoolean() const;
    QDateTime AsDateTime() const;
    QString AsString() const;
    // The text a grid cell shows.
    QString DisplayText() const;

    // Only while the dataset edits or inserts; a browse dataset is put into edit first.
    void setValue(const QVariant &value);
    // Converts typed text for this field's type; an empty text stores NULL.
    // Throws EConvertError with a clear message on bad input.
    void setAsString(const QString &text);
    void Clear() { setValue(QVariant()); }

private:
    TDataSet *m_dataSet;
    int m_index;
    FieldDef m_def;
};

class TFields
{
public:
    int Count() const { return int(m_fields.size()); }
    TField *operator[](int index) const;
    TField *FieldByName(const QString &name) const;  // throws EDatabaseError naming it
    TField *FindField(const QString &name) const;    // nullptr where none

    void reset(TDataSet *dataSet, const std::vector<FieldDef> &defs);
    void clear() { m_fields.clear(); }

private:
    std::vector<TField> m_fields;
};
