/*
 * Gives typed access to the columns of a dataset's current row. A TField holds no value: each read
 * asks the dataset for the current one and converts it by the column's definition, so one TField
 * follows the dataset from row to row. Writes go back through the dataset in the same way.
 */
#include "Field.h"

#include "DataSet.h"
#include "DbTexts.h"
#include "Exceptions.h"
#include "FieldValues.h"

TField::TField(TDataSet *dataSet, int index, FieldDef def) : m_dataSet(dataSet), m_index(index), m_def(std::move(def)) {}

bool TField::IsNull() const
{
    return Value().isNull();
}

QVariant TField::Value() const
{
    return m_dataSet->currentValue(m_index);
}

qint32 TField::AsInteger() const
{
    return integer32Of(m_def, Value());
}

qint64 TField::AsLargeInt() const
{
    return integerOf(m_def, Value());
}

double TField::AsFloat() const
{
    return realOf(m_def, Value());
}

bool TField::AsBoolean() const
{
    return booleanOf(m_def, Value());
}

QDateTime TField::AsDateTime() const
{
    return dateTimeOf(m_def, Value());
}

QString TField::AsString() const
{
    return DisplayText();
}

QString TField::DisplayText() const
{
    return displayTextOf(m_def, Value());
}

void TField::setValue(const QVariant &value)
{
    m_dataSet->setCurrentValue(m_index, value);
}

void TField::setAsString(const QString &text)
{
    // Conversion comes first, so text that throws leaves the dataset untouched.
    setValue(convertTypedText(m_def, text));
}

TField *TFields::operator[](int index) const
{
    if (index < 0 || index >= Count())
        throw EDatabaseError(DbTexts::fieldIndexOutOfRange(index, Count()));
    // The pointer leads into the vector, so it lasts only until reset or clear.
    return const_cast<TField *>(&m_fields[size_t(index)]);
}

TField *TFields::FieldByName(const QString &name) const
{
    TField *field = FindField(name);
    if (!field)
        throw EDatabaseError(DbTexts::noSuchField(name));
    return field;
}

TField *TFields::FindField(const QString &name) const
{
    for (const TField &field : m_fields) {
        // Case is ignored, and of two columns with the same name the first is found.
        if (field.FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return const_cast<TField *>(&field);
    }
    return nullptr;
}

void TFields::reset(TDataSet *dataSet, const std::vector<FieldDef> &defs)
{
    m_fields.clear();
    m_fields.reserve(defs.size());
    for (size_t index = 0; index < defs.size(); ++index)
        m_fields.emplace_back(dataSet, int(index), defs[index]);
}
