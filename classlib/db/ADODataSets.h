#pragma once

#include "DataSet.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class Engine;
struct StatementResult;
struct TableSchema;

// Rows of another table that belong to a row of this one by holding the
// value of one of its fields. While any exist, that value cannot change: a
// store that changes it is refused, as a foreign key without an update rule
// refuses it.
struct TDependentRows
{
    QString KeyField;  // of this table
    QString Table;     // the other table
    QString Field;     // its field holding the key
};

// A whole table. With the static cursor, Open reads the first rows at once
// and the connection streams the rest.
class TADOTable : public TDataSet
{
    Q_OBJECT
public:
    explicit TADOTable(QObject *owner = nullptr, const QString &name = {});
    ~TADOTable() override;

    QString TableName() const { return m_tableName; }
    void setTableName(const QString &name);
    TCursorType CursorType() const { return m_cursorType; }
    void setCursorType(TCursorType type) { m_cursorType = type; }
    bool CanModify() const override { return !DatabaseReadOnly(); }
    bool DatabaseReadOnly() const override;
    // Checked by every store, inside its transaction, so no other program
    // adds a dependent row between the check and the write.
    void setDependentRows(std::vector<TDependentRows> dependents) { m_dependents = std::move(dependents); }

protected:
    void readAll(RowBuffer &buffer, std::vector<FieldDef> &defs) override;
    // With the static cursor, in a snapshot of the connection.
    bool streamsRows() const override { return m_cursorType == TCursorType::ctStatic; }
    std::unique_ptr<RowStream> openStream(Engine &reader, RowBuffer &buffer, std::vector<FieldDef> &defs) override;
    QString sourceName() const override { return m_tableName; }
    // One statement each, values bound. An update or delete finds the row by
    // its key (the row address where there is none); an update also requires
    // the changed columns to hold what was read, so another user's change is
    // never overwritten.
    std::vector<QVariant> writeInsert(const std::vector<QVariant> &values, const std::vector<bool> &assigned) override;
    std::vector<QVariant> writeUpdate(int position, const std::vector<QVariant> &values, const std::vector<bool> &changed) override;
    void writeDelete(int position) override;
    std::optional<std::vector<QVariant>> readStoredRow(int position) override;

private:
    void checkNoDependentRows(int position, const std::vector<QVariant> &values, const std::vector<bool> &changed);
    std::unique_ptr<TableSchema> describe(Engine &engine) const;

    QString m_tableName;
    TCursorType m_cursorType = TCursorType::ctKeyset;
    std::vector<TDependentRows> m_dependents;
    std::unique_ptr<TableSchema> m_schema;
};

// A statement held as text lines. The statement is the lines, each ended by CR LF.
class TStrings
{
public:
    void Clear();
    void Add(const QString &line);
    int Count() const { return int(m_lines.size()); }
    const QString &operator[](int index) const { return m_lines.at(index); }
    QString Text() const;
    void setText(const QString &text);

    std::function<void()> onChange;

private:
    void changed();
    QStringList m_lines;
};

class TParameter
{
public:
    explicit TParameter(QString name) : m_name(std::move(name)) {}
    const QString &Name() const { return m_name; }
    const QVariant &Value() const { return m_value; }
    void setValue(const QVariant &value) { m_value = value; }

private:
    QString m_name;
    QVariant m_value;
};

// The parameters of a statement, parsed from its ":Name" markers.
class TParameters
{
public:
    int Count() const { return int(m_params.size()); }
    TParameter *operator[](int index) { return &m_params.at(index); }
    TParameter *ParamByName(const QString &name);  // throws EDatabaseError naming it
    TParameter *FindParam(const QString &name);

    // Re-parses from statement text, keeping the values of names that stay.
    void parse(const QString &statement);

private:
    std::vector<TParameter> m_params;
};

// A statement with named parameters: Open for a result set, ExecSQL for none.
class TADOQuery : public TDataSet
{
    Q_OBJECT
public:
    explicit TADOQuery(QObject *owner = nullptr, const QString &name = {});
    ~TADOQuery() override;

    TStrings *SQL() { return &m_sql; }
    TParameters *Parameters() { return &m_parameters; }
    TParameter *ParamByName(const QString &name) { return m_parameters.ParamByName(name); }

    // Runs the statement without a result set; returns and keeps the rows affected.
    int ExecSQL();
    int RowsAffected() const { return m_rowsAffected; }

protected:
    void readAll(RowBuffer &buffer, std::vector<FieldDef> &defs) override;

private:
    void statementChanged();
    QString statementText() const;
    StatementResult runStatement(const QString &statement);

    TStrings m_sql;
    TParameters m_parameters;
    int m_rowsAffected = -1;
};
