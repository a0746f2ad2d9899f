/*
 * Builds the find strip of a grid and turns its buttons and keys into searches and row moves. Both
 * directions meet in find(), which hands the pattern, the columns and the starting cell to the
 * GridSearch; the outcome comes back through its signals, as a move to the match or as a message.
 * A typed row number goes to the grid directly, without a search. Either way the grid's moveTo()
 * does the move, and a false result from it is shown as a refusal.
 */
#include "FindBar.h"

#include "Application.h"
#include "DBControls.h"
#include "DataSet.h"
#include "GridSearch.h"
#include "UiTexts.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace {

QToolButton *barButton(QWidget *parent, const QString &glyph, const QString &hint, const char *name)
{
    auto *button = new QToolButton(parent);
    button->setText(glyph);
    button->setToolTip(hint);
    // The button's text is a bare symbol, so the hint doubles as the name that screen readers
    // announce.
    button->setAccessibleName(hint);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    // A click leaves the keyboard focus where it was, so typing can go on in the text field
    // between two searches.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

GridFindBar::GridFindBar(TDBGrid *grid, QWidget *parent)
    : QWidget(parent), m_grid(grid), m_search(new GridSearch(this)), m_text(new QLineEdit(this)),
      m_allColumns(new QCheckBox(UiTexts::findAllColumns, this)), m_message(new QLabel(this)), m_position(new QLabel(this)),
      m_rowNumber(new QLineEdit(this))
{
    setObjectName(QStringLiteral("findBar"));
    setAccessibleName(UiTexts::findBarName);
    // The window's own colour stays behind the grid; the bar, like the
    // navigator's buttons, takes the desktop's, light or dark.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
    setPalette(colours);
    // A child widget does not paint its own background by default, so without this the palette
    // colour would not show.
    setAutoFillBackground(true);
    // Two lines, so that the narrower window has room for all of it.
    auto *lines = new QVBoxLayout(this);
    lines->setContentsMargins(4, 2, 2, 2);
    lines->setSpacing(2);
    auto *row = new QHBoxLayout;
    auto *second = new QHBoxLayout;
    row->setSpacing(4);
    second->setSpacing(4);
    lines->addLayout(row);
    lines->addLayout(second);
    auto *label = new QLabel(UiTexts::findLabel, this);
    label->setBuddy(m_text);
    m_text->setObjectName(QStringLiteral("findText"));
    m_text->setClearButtonEnabled(true);
    m_allColumns->setObjectName(QStringLiteral("findAllColumns"));
    m_message->setObjectName(QStringLiteral("findMessage"));
    m_position->setObjectName(QStringLiteral("rowPosition"));
    auto *goTo = new QLabel(UiTexts::goToLabel, this);
    goTo->setBuddy(m_rowNumber);
    m_rowNumber->setObjectName(QStringLiteral("goToRow"));
    // Room for eight digits plus 12 pixels; with digits 8 pixels wide that is 8 * 8 + 12 = 76.
    m_rowNumber->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 12);
    m_message->setMinimumWidth(0);
    // The text's own width is ignored, so a long message is cut off instead of forcing the bar
    // wider.
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QToolButton *previous = barButton(this, QStringLiteral("▲"), UiTexts::findPrevious, "findPrevious");
    QToolButton *next = barButton(this, QStringLiteral("▼"), UiTexts::findNext, "findNext");
    QToolButton *close = barButton(this, QStringLiteral("✕"), UiTexts::findClose, "findClose");
    row->addWidget(label);
    row->addWidget(m_text, 1);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(m_allColumns);
    row->addWidget(close);
    second->addWidget(m_message, 1);
    second->addWidget(m_position);
    second->addWidget(goTo);
    second->addWidget(m_rowNumber);
    connect(previous, &QToolButton::clicked, this, [this] { findPrevious(); });
    connect(next, &QToolButton::clicked, this, [this] { findNext(); });
    // The local button called close hides the method of that name, hence the explicit this.
    connect(close, &QToolButton::clicked, this, [this] { this->close(); });
    // An edit makes a running search and its message out of date. It also means that notFound,
    // which reads the field when it arrives, names the text that was searched for.
    connect(m_text, &QLineEdit::textEdited, this, [this] {
        m_search->stop();
        say({});
    });
    connect(m_search, &GridSearch::found, this, [this](int foundRow, int foundColumn, bool wrapped) {
        TApplication::guarded([=, this] { goToMatch(foundRow, foundColumn, wrapped); });
    });
    connect(m_search, &GridSearch::notFound, this, [this] { say(UiTexts::findNothing(m_text->text())); });
    connect(m_search, &GridSearch::waitingForRows, this, [this] { say(UiTexts::findWaitingForRows); });
    // An explicit hide keeps the bar from appearing together with its parent; open() shows it.
    hide();
}

void GridFindBar::open(Focus focus)
{
    show();
    QLineEdit *field = focus == Focus::FindText ? m_text : m_rowNumber;
    // Rows count from 0 in the dataset and from 1 for the user: current row 41 is offered as 42.
    if (focus == Focus::RowNumber && m_grid->DataSource() && m_grid->DataSource()->DataSet())
        m_rowNumber->setText(QString::number(m_grid->DataSource()->DataSet()->currentRow() + 1));
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

void GridFindBar::close()
{
    // The close button can arrive in the middle of a search, while Esc gets here only when none is
    // running.
    m_search->stop();
    say({});
    hide();
    m_grid->setFocus(Qt::OtherFocusReason);
}

bool GridFindBar::searching() const
{
    return m_search->running();
}

void GridFindBar::showPosition(const QString &position)
{
    m_position->setText(position);
}

QString GridFindBar::message() const
{
    return m_message->text();
}

void GridFindBar::findNext()
{
    find(true);
}

void GridFindBar::findPrevious()
{
    find(false);
}

// Enter and F3 find the next, with Shift the previous; Esc stops a search
// under way, and otherwise closes the bar.
void GridFindBar::keyPressEvent(QKeyEvent *event)
{
    // Enter on the numeric keypad carries KeypadModifier and would otherwise count as neither
    // plain nor shifted.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool shift = modifiers == Qt::ShiftModifier;
    const bool plain = modifiers == Qt::NoModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Only plain Enter goes to the row; Shift+Enter in the row field falls through and
        // searches backward.
        if (m_rowNumber->hasFocus() && plain)
            return goToTypedRow();
        [[fallthrough]];
    case Qt::Key_F3:
        // Exactly one of the two holds here, so passing plain means forward without Shift and
        // backward with it.
        if (plain || shift)
            return find(plain);
        break;
    case Qt::Key_Escape:
        if (!plain)
            break;
        if (searching()) {
            m_search->stop();
            return say(UiTexts::findStopped);
        }
        return close();
    default: break;
    }
    QWidget::keyPressEvent(event);
}

void GridFindBar::find(bool forward)
{
    TDataSet *dataSet = m_grid->DataSource() ? m_grid->DataSource()->DataSet() : nullptr;
    if (!dataSet || !dataSet->Active() || m_text->text().isEmpty())
        return;
    // The found signal tells only that the search wrapped, so the direction is kept for
    // goToMatch() to choose its message.
    m_forward = forward;
    const QList<int> columns = searchedColumns();
    const int current = qMax(0, m_grid->currentIndex().column());
    // Set before start(), so that a result reported from within that call is not overwritten.
    say(UiTexts::findSearching);
    // The start column is passed as a place in the list, not as a column number: with columns {2,
    // 0, 1} and current column 0 it is 1. A column not in the list gives -1, raised to 0.
    m_search->start(dataSet, SearchPattern(*dataSet, m_text->text()), columns, qMax(0, dataSet->currentRow()),
                    qMax(0, int(columns.indexOf(current))), forward ? GridSearch::Direction::Forward : GridSearch::Direction::Backward);
}

// Every column in the grid's order, or the current one alone.
QList<int> GridFindBar::searchedColumns() const
{
    const QHeaderView *header = m_grid->horizontalHeader();
    if (!m_allColumns->isChecked())
        return {qMax(0, m_grid->currentIndex().column())};
    QList<int> columns;
    // Walks the places on screen, so columns the user has dragged are searched as they appear:
    // column 2 moved to the front of three gives {2, 0, 1}.
    for (int visual = 0; visual < header->count(); ++visual)
        columns.append(header->logicalIndex(visual));
    return columns;
}

void GridFindBar::goToMatch(int row, int column, bool wrapped)
{
    // Written before the move, so that a refusal replaces it.
    say(wrapped ? (m_forward ? UiTexts::findWrappedToStart : UiTexts::findWrappedToEnd) : QString());
    if (!m_grid->moveTo(row, column))
        say(UiTexts::findMoveRefused);
}

void GridFindBar::goToTypedRow()
{
    TDataSet *dataSet = m_grid->DataSource() ? m_grid->DataSource()->DataSet() : nullptr;
    if (!dataSet || !dataSet->Active())
        return;
    bool ok = false;
    const int number = widthFoldedForSearch(m_rowNumber->text()).trimmed().toInt(&ok);
    // A number beyond the rows read so far may still exist, so the rest is read before it is
    // judged. With 500 rows read and 800 typed, reading goes on, and the check below uses the new
    // count.
    if (ok && number > dataSet->rowCount() && dataSet->reading())
        TApplication::guarded([dataSet] { dataSet->finishReading(TDataSet::ReadScope::ThisDataSet); });
    // Text that is no number, or one too large for an int, clears ok and ends here too.
    if (!ok || number < 1 || number > dataSet->rowCount())
        return say(UiTexts::noSuchRow(m_rowNumber->text(), dataSet->rowCount()));
    say({});
    TApplication::guarded([&] {
        // The check above leaves 1 to rowCount(), which becomes row 0 to rowCount() - 1. The
        // current column is kept, or the first taken where there is none.
        if (!m_grid->moveTo(number - 1, qMax(0, m_grid->currentIndex().column())))
            say(UiTexts::findMoveRefused);
    });
}

// Progress, results and refusals share one label, so each text replaces the last and an empty one
// clears it.
void GridFindBar::say(const QString &text)
{
    m_message->setText(text);
}
