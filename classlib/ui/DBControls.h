#pragma once

#include "DataSet.h"  // before DataSource.h, whose inline getter needs it
#include "DataSource.h"
#include "Form.h"

#include <QPointer>
#include <QTableView>
#include <QWidget>

// The data-aware grid: one column per field, editing in place.
class TDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent, const QString &name);
    ~TDBGrid() override;
    TDataSource *DataSource() const { return m_dataSource; }
    void setDataSource(TDataSource *source);
    void setAlign(TAlign align) { TForm::alignControl(this, align); }

    // Moves to a cell as a click does: a changed row is stored first, and a
    // refused store keeps the cursor (the error box has said why). True
    // where the cursor is on the row now.
    bool moveTo(int row, int column);
    // "第 n 筆，共 m 筆", saying so while rows still come in; also the grid's
    // accessible description.
    QString positionText() const;

    // The current row's mark in the indicator column.
    enum class Indicator { None, Browse, Edit, Insert };
    static constexpr int IndicatorRole = Qt::UserRole + 1;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    class Impl;
    class CellDelegate;
    TDataSet *dataSet() const;
    void follow(TDataSet *dataSet);
    enum class KeyAction { None, Insert, Delete, Cancel, Append, Refresh, Post, Copy, Find, FindNext, FindPrevious, GoToRow, Export };
    KeyAction actionOf(const QKeyEvent *event) const;
    bool ownsKey(const QKeyEvent *event) const;
    bool ownsKeyInEditor(const QKeyEvent *event) const;
    void copySelection();
    class GridFindBar *findBar();
    void exportRows();
    void openFind();
    void openGoToRow();
    QList<int> columnsInGridOrder() const;
    void showPosition();
    bool wouldChangeReadOnlyRows(const QKeyEvent *event) const;
    void sayReadOnly();
    void placeReadOnlyNotice();
    void actOnKey(const QKeyEvent *event);
    bool jumpsToUnreadRows(const QKeyEvent *event) const;
    bool readRest();
    bool atLastRow() const;
    void moveDataSetTo(int row);
    bool commitEditor();
    void keepEditing();
    void selectCurrentOnly();
    void keepRowBeingStoredSelected(const QModelIndex &target);
    void selectCurrentOnlyUnlessExtended(Qt::KeyboardModifiers modifiers);
    void showDataSetRow();
    void showReading();
    void editorTyped();
    void handOverTypedText();
    void closeEditorUnlessEditing();
    void discardEditor();
    void fitColumns();
    void fitRows();

    Impl *m_impl;
    QPointer<TDataSource> m_dataSource;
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
    void setAlign(TAlign align) { TForm::alignControl(this, align); }
    // Acts on the dataset whether or not the button is enabled; throws what the dataset throws.
    void BtnClick(TNavigateBtn button);
    class QAbstractButton *button(TNavigateBtn button) const;

private:
    class Impl;
    void follow(TDataSet *dataSet);
    void updateButtons();

    Impl *m_impl;
    QPointer<TDataSource> m_dataSource;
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
    bool reopenable = false;  // inactive, its open having failed
};
bool navigatorButtonEnabled(TNavigateBtn button, const NavigatorCondition &condition);
// The condition of a dataset, or of none.
NavigatorCondition navigatorConditionOf(const TDataSet *dataSet);
