#pragma once

#include "Form.h"

#include <QTableView>
#include <QWidget>

class TDataSource;

// The data-aware grid: one column per field, editing in place.
class TDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent, const QString &name);
    ~TDBGrid() override;
    TDataSource *DataSource() const { return m_dataSource; }
    void setDataSource(TDataSource *source);
    void setAlign(TAlign align);

private:
    class Impl;
    Impl *m_impl;
    TDataSource *m_dataSource = nullptr;
};

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

// The navigator bar: ten buttons acting on the data source's dataset.
class TDBNavigator : public QWidget
{
    Q_OBJECT
public:
    explicit TDBNavigator(QWidget *parent, const QString &name);
    ~TDBNavigator() override;
    TDataSource *DataSource() const { return m_dataSource; }
    void setDataSource(TDataSource *source);
    void setAlign(TAlign align);
    void BtnClick(TNavigateBtn button);
    class QAbstractButton *button(TNavigateBtn button) const;

private:
    class Impl;
    Impl *m_impl;
    TDataSource *m_dataSource = nullptr;
};

// Which navigator buttons can act, as a pure function of the dataset's condition.
struct NavigatorCondition
{
    bool active = false;
    bool editing = false;  // edit or insert
    bool bof = true;
    bool eof = true;
    bool empty = true;
    bool canModify = false;
};
bool navigatorButtonEnabled(TNavigateBtn button, const NavigatorCondition &condition);
