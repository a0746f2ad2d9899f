#pragma once

#include <QPointer>
#include <QWidget>

class GridSearch;
class QCheckBox;
class QLabel;
class QLineEdit;
class TDBGrid;

// The strip a grid opens between itself and the navigator: what to find,
// in the current column or in all, next and previous, where the current
// row is and going to a row by its number. Going to a row is a move of the
// grid's like a click: a row being edited is stored first, and a refused
// store keeps the cursor where it was.
class GridFindBar : public QWidget
{
    Q_OBJECT
public:
    GridFindBar(TDBGrid *grid, QWidget *parent);

    enum class Focus { FindText, RowNumber };
    void open(Focus focus);
    // Hides the bar, stopping a search, and gives the focus back to the grid.
    void close();
    void findNext();
    void findPrevious();
    bool searching() const;
    void showPosition(const QString &position);
    QString message() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void find(bool forward);
    void goToMatch(int row, int column, bool wrapped);
    void goToTypedRow();
    void say(const QString &text);
    QList<int> searchedColumns() const;

    TDBGrid *m_grid;
    GridSearch *m_search;
    QLineEdit *m_text;
    QCheckBox *m_allColumns;
    QLabel *m_message;
    QLabel *m_position;
    QLineEdit *m_rowNumber;
    bool m_forward = true;
};
