#include "DBControls.h"

#include "ADODataSets.h"
#include "Application.h"
#include "CellFormat.h"
#include "CsvExport.h"
#include "DataSet.h"
#include "DataSetModel.h"
#include "DbTexts.h"
#include "Exceptions.h"
#include "Dialogs.h"
#include "FindBar.h"
#include "UiTexts.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QMenu>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <limits>

namespace {

constexpr int indicatorWidth = 12;

bool isEditing(const TDataSet *dataSet)
{
    return dataSet->State() == TDataSetState::dsEdit || dataSet->State() == TDataSetState::dsInsert;
}

void drawIndicator(QPainter *painter, const QRect &rect, TDBGrid::Indicator indicator, const QColor &ink)
{
    const QPointF centre = QRectF(rect).center();
    QPainterPath path;
    switch (indicator) {
    case TDBGrid::Indicator::Browse:
        path.addPolygon(QPolygonF({centre + QPointF(-2, -4), centre + QPointF(2, 0), centre + QPointF(-2, 4)}));
        painter->fillPath(path, ink);
        return;
    case TDBGrid::Indicator::Edit:  // an I-beam
        path.moveTo(centre + QPointF(-2, -4));
        path.lineTo(centre + QPointF(2, -4));
        path.moveTo(centre + QPointF(0, -4));
        path.lineTo(centre + QPointF(0, 4));
        path.moveTo(centre + QPointF(-2, 4));
        path.lineTo(centre + QPointF(2, 4));
        break;
    case TDBGrid::Indicator::Insert:  // an asterisk
        path.moveTo(centre + QPointF(0, -4));
        path.lineTo(centre + QPointF(0, 4));
        path.moveTo(centre + QPointF(-3.5, -2));
        path.lineTo(centre + QPointF(3.5, 2));
        path.moveTo(centre + QPointF(-3.5, 2));
        path.lineTo(centre + QPointF(3.5, -2));
        break;
    case TDBGrid::Indicator::None: return;
    }
    painter->strokePath(path, QPen(ink, 1.2));
}

// The vertical header as the indicator column: no row numbers, the current row's mark.
class IndicatorHeader : public QHeaderView
{
public:
    explicit IndicatorHeader(QWidget *parent) : QHeaderView(Qt::Vertical, parent)
    {
        setSectionResizeMode(QHeaderView::Fixed);
        setSectionsClickable(true);
        setHighlightSections(false);
        setFixedWidth(indicatorWidth);
    }

    // Every move of the current row changes two sections' data; without a
    // fixed hint the header would measure a sample of all rows each time.
    QSize sizeHint() const override { return {indicatorWidth, defaultSectionSize()}; }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int section) const override
    {
        // The style leaves an empty clip behind when the painter had none.
        painter->save();
        QHeaderView::paintSection(painter, rect, section);
        painter->restore();
        const auto indicator = TDBGrid::Indicator(model()->headerData(section, Qt::Vertical, TDBGrid::IndicatorRole).toInt());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        drawIndicator(painter, rect, indicator, palette().color(QPalette::WindowText));
        painter->restore();
    }
};

// The column titles. They are never highlighted, so never bold: measured in
// the grid's own font, where the toolkit would measure a bold one and load a
// second face of the font before the window first shows.
class TitleHeader : public QHeaderView
{
public:
    explicit TitleHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setSectionsClickable(true);
        setHighlightSections(false);
    }

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        ensurePolished();
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.section = logicalIndex;
        option.fontMetrics = fontMetrics();
        option.text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        return style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this);
    }
};

// The rows and columns a selection touches, in the grid's order.
QList<int> sortedSections(QList<int> sections)
{
    std::sort(sections.begin(), sections.end());
    sections.erase(std::unique(sections.begin(), sections.end()), sections.end());
    return sections;
}

}  // namespace

// Cell editors are plain line edits; their first typed character puts the
// dataset into edit.
class TDBGrid::CellDelegate : public QStyledItemDelegate
{
public:
    explicit CellDelegate(TDBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index) override;
    // Hands the editor's text to the model; true where the field refused it.
    bool commitRefused(QWidget *editor);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    TDBGrid *m_grid;
};

class TDBGrid::Impl
{
public:
    explicit Impl(TDBGrid *grid) : model(new DataSetModel(grid)), delegate(new CellDelegate(grid)) {}

    DataSetModel *model;
    CellDelegate *delegate;
    QList<QMetaObject::Connection> dataSetLinks;
    QMetaObject::Connection sourceLink;
    QPointer<QLineEdit> editor;
    QPersistentModelIndex editorIndex;
    QStringList fittedColumns;
    QPointer<GridFindBar> findBar;
    bool commitFailed = false;  // the last commit of an editor's text was refused
    QPointer<QLabel> readOnlyNotice;
};

QWidget *TDBGrid::CellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    QLineEdit *editor = nullptr;
    TApplication::guarded([&] {
        editor = new QLineEdit(parent);
        editor->setFrame(false);
        // No limit of the editor's own: text longer than the field allows is
        // refused by the field, with its name, never cut here.
        editor->setMaxLength(std::numeric_limits<int>::max());
        m_grid->m_impl->editor = editor;
        m_grid->m_impl->editorIndex = index;
        TDBGrid *grid = m_grid;
        connect(editor, &QLineEdit::textEdited, grid, [grid] { TApplication::guarded([grid] { grid->editorTyped(); }); });
    });
    return editor;
}

// Text the user has typed is not overwritten by a refresh of the row.
void TDBGrid::CellDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *line = static_cast<QLineEdit *>(editor);
    if (!line->isModified())
        line->setText(index.data(Qt::EditRole).toString());
}

void TDBGrid::CellDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *line = static_cast<QLineEdit *>(editor);
    if (!line->isModified())
        return;
    const bool stored = model->setData(index, line->text(), Qt::EditRole);
    m_grid->m_impl->commitFailed = !stored;
    if (stored)
        line->setModified(false);
}

// A cell too narrow for its text shows it elided, and the whole of it here.
bool TDBGrid::CellDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QStyle *style = view->style();
    const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view).width()
        - 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    if (cell.fontMetrics.horizontalAdvance(cell.text) > room)
        QToolTip::showText(event->globalPos(), cell.text, view, option.rect);
    else
        QToolTip::hideText();
    return true;
}

// Typed text is never committed and dropped on the way out: a message box
// taking the focus, or a click or a key that moves the focus to the grid,
// leaves the editor open, and the move that may follow hands the text over
// (TDBGrid::currentChanged). So an error shows once and the text stays to be
// corrected; so does a refused Enter or Tab.
bool TDBGrid::CellDelegate::eventFilter(QObject *object, QEvent *event)
{
    auto *editor = qobject_cast<QLineEdit *>(object);
    if (editor && event->type() == QEvent::FocusOut
        && (editor->isModified() || static_cast<QFocusEvent *>(event)->reason() == Qt::ActiveWindowFocusReason))
        return false;
    if (editor && event->type() == QEvent::KeyPress) {
        // Ctrl+Delete deletes the row, editor open or not, where the line
        // edit would erase a word of the cell; the other keys of the row
        // act from the editor too.
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        if (m_grid->ownsKeyInEditor(keyEvent)) {
            TApplication::guarded([this, keyEvent] { m_grid->actOnKey(keyEvent); });
            return true;
        }
        const int key = keyEvent->key();
        const bool commits = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab;
        if (commits && commitRefused(editor))
            return true;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

bool TDBGrid::CellDelegate::commitRefused(QWidget *editor)
{
    m_grid->m_impl->commitFailed = false;
    Q_EMIT commitData(editor);
    return m_grid->m_impl->commitFailed;
}

TDBGrid::TDBGrid(QWidget *parent, const QString &name) : QTableView(parent), m_impl(new Impl(this))
{
    setObjectName(name);
    setHorizontalHeader(new TitleHeader(this));
    setVerticalHeader(new IndicatorHeader(this));
    setModel(m_impl->model);
    setItemDelegate(m_impl->delegate);
    // Shift and Ctrl extend the selection, and a row header selects its row, for copying.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed | QAbstractItemView::DoubleClicked
                    | QAbstractItemView::SelectedClicked);
    setWordWrap(false);
    fitRows();
}

TDBGrid::~TDBGrid()
{
    follow(nullptr);
    delete m_impl;
}

void TDBGrid::setDataSource(TDataSource *source)
{
    QObject::disconnect(m_impl->sourceLink);
    m_dataSource = source;
    if (source)
        m_impl->sourceLink = connect(source, &TDataSource::dataSetChanged, this, [this](TDataSet *dataSet) { follow(dataSet); });
    follow(source ? source->DataSet() : nullptr);
}

TDataSet *TDBGrid::dataSet() const
{
    return m_impl->model->dataSet();
}

// The model connects to the dataset first, so the grid's own handlers see
// the model already changed.
void TDBGrid::follow(TDataSet *next)
{
    for (const QMetaObject::Connection &link : m_impl->dataSetLinks)
        QObject::disconnect(link);
    m_impl->dataSetLinks.clear();
    if (TDataSet *previous = dataSet())
        previous->removeUpdateRecordHandlers(this);
    m_impl->model->setDataSet(next);
    if (next) {
        const auto showRow = [this] { TApplication::guarded([this] { showDataSetRow(); }); };
        m_impl->dataSetLinks = {
            connect(next, &TDataSet::rowsReset, this, [this] { TApplication::guarded([this] { fitColumns(); }); }),
            connect(next, &TDataSet::rowsReset, this, showRow),
            connect(next, &TDataSet::rowsReset, this, [this] { showReading(); }),
            connect(next, &TDataSet::readingEnded, this, [this] { showReading(); }),
            connect(next, &TDataSet::rowInserted, this, showRow),
            connect(next, &TDataSet::rowRemoved, this, showRow),
            connect(next, &TDataSet::currentRowChanged, this, showRow),
            connect(next, &TDataSet::stateChanged, this, [this] { TApplication::guarded([this] { closeEditorUnlessEditing(); }); }),
        };
        for (auto change : {&TDataSet::rowInserted, &TDataSet::rowRemoved, &TDataSet::currentRowChanged})
            m_impl->dataSetLinks.append(connect(next, change, this, [this] { showPosition(); }));
        for (auto change : {&TDataSet::rowsReset, &TDataSet::readingEnded})
            m_impl->dataSetLinks.append(connect(next, change, this, [this] { showPosition(); }));
        m_impl->dataSetLinks.append(connect(next, &TDataSet::rowsAppended, this, [this] { showPosition(); }));
        next->addUpdateRecordHandler(this, [this] { handOverTypedText(); });
    }
    fitColumns();
    showDataSetRow();
    showReading();
    showPosition();
}

// The rows read so far can be used; the cursor says more are coming.
void TDBGrid::showReading()
{
    const TDataSet *rows = dataSet();
    // Read again from a database that now takes changes (a standby promoted).
    if (m_impl->readOnlyNotice && !(rows && rows->DatabaseReadOnly()))
        delete m_impl->readOnlyNotice;
    if (rows && rows->reading())
        viewport()->setCursor(Qt::BusyCursor);
    else
        viewport()->unsetCursor();
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    if (wouldChangeReadOnlyRows(event)) {
        sayReadOnly();
        return;
    }
    if (ownsKey(event)) {
        TApplication::guarded([this, event] { actOnKey(event); });
        return;
    }
    if (jumpsToUnreadRows(event) && !readRest())
        return;
    QTableView::keyPressEvent(event);
    selectCurrentOnlyUnlessExtended(event->modifiers());
}

// Typing, Insert or F2 on rows the database only lets be read.
bool TDBGrid::wouldChangeReadOnlyRows(const QKeyEvent *event) const
{
    const TDataSet *rows = dataSet();
    if (!rows || !rows->Active() || !rows->DatabaseReadOnly())
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (event->key() == Qt::Key_Insert || event->key() == Qt::Key_F2)
        return modifiers == Qt::NoModifier;
    const QString text = event->text();
    return modifiers == Qt::NoModifier && !text.isEmpty() && text.at(0).isPrint();
}

// Once, in the window: a line at the foot of the grid, in the grid's own
// colours, which stays as long as the grid shows those rows.
void TDBGrid::sayReadOnly()
{
    if (m_impl->readOnlyNotice)
        return;
    auto *notice = new QLabel(UiTexts::databaseReadOnly, this);
    notice->setObjectName(QStringLiteral("readOnlyNotice"));
    notice->setAccessibleName(UiTexts::databaseReadOnly);
    notice->setFrameShape(QFrame::StyledPanel);
    notice->setAutoFillBackground(true);
    notice->setBackgroundRole(QPalette::Base);
    notice->setForegroundRole(QPalette::Text);
    notice->setMargin(3);
    m_impl->readOnlyNotice = notice;
    placeReadOnlyNotice();
    notice->show();
}

void TDBGrid::placeReadOnlyNotice()
{
    QLabel *notice = m_impl->readOnlyNotice;
    if (!notice)
        return;
    const QRect area = viewport()->geometry();
    const QSize size = notice->sizeHint().boundedTo(area.size());
    notice->setGeometry(area.left(), area.bottom() + 1 - size.height(), std::max(size.width(), 0), size.height());
}

void TDBGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    placeReadOnlyNotice();
}

void TDBGrid::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() != QEvent::FontChange)
        return;
    TApplication::guarded([this] {
        horizontalHeader()->setFont(font());
        fitRows();
        m_impl->fittedColumns.clear();
        fitColumns();
    });
}

// Leaving the editor's cell hands its text over first; refused, the cursor
// and the editor stay. Moving the dataset then posts the row.
void TDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (!m_impl->model->following() && previous.isValid() && previous == m_impl->editorIndex && current != previous
        && !commitEditor()) {
        keepEditing();
        return;
    }
    m_impl->commitFailed = false;
    QTableView::currentChanged(current, previous);
    if (m_impl->model->following() || !current.isValid())
        return;
    keepRowBeingStoredSelected(current);
    if (m_impl->commitFailed) {
        TApplication::guarded([this] { showDataSetRow(); });
        return;
    }
    TApplication::guarded([this, row = current.row()] { moveDataSetTo(row); });
}

// Leaving a row being edited stores it first, and a box may ask or refuse
// meanwhile: until the move is done, the row painted selected is the one
// still current, not the one aimed at.
void TDBGrid::keepRowBeingStoredSelected(const QModelIndex &target)
{
    const TDataSet *rows = dataSet();
    if (!rows || !isEditing(rows) || target.row() == rows->currentRow())
        return;
    selectionModel()->select(model()->index(rows->currentRow(), target.column()), QItemSelectionModel::ClearAndSelect);
}

void TDBGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (editor == m_impl->editor) {
        m_impl->editor = nullptr;
        m_impl->editorIndex = QPersistentModelIndex();
    }
    QTableView::closeEditor(editor, hint);
}

// A move the grid refused leaves the cell it aimed at unselected.
void TDBGrid::mousePressEvent(QMouseEvent *event)
{
    QTableView::mousePressEvent(event);
    selectCurrentOnlyUnlessExtended(event->modifiers());
}

// False where the field refused the editor's text, which stays.
bool TDBGrid::commitEditor()
{
    QLineEdit *editor = m_impl->editor;
    return !editor || !editor->isModified() || !m_impl->delegate->commitRefused(editor);
}

// Back to the editor's cell, the typing with it.
void TDBGrid::keepEditing()
{
    selectionModel()->setCurrentIndex(m_impl->editorIndex, QItemSelectionModel::ClearAndSelect);
    if (QLineEdit *editor = m_impl->editor)
        editor->setFocus();
}

// A wider selection is kept only while browsing and where the key or
// click asked for one; a refused move must never leave one behind.
void TDBGrid::selectCurrentOnlyUnlessExtended(Qt::KeyboardModifiers modifiers)
{
    const TDataSet *rows = dataSet();
    const bool extending = modifiers & (Qt::ShiftModifier | Qt::ControlModifier);
    if (extending && rows && rows->State() == TDataSetState::dsBrowse && selectionModel()->isSelected(currentIndex()))
        return;
    selectCurrentOnly();
}

void TDBGrid::selectCurrentOnly()
{
    const QModelIndex current = currentIndex();
    if (selectionModel()->selectedIndexes() != QModelIndexList{current})
        selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
}

bool TDBGrid::ownsKey(const QKeyEvent *event) const
{
    return actionOf(event) != KeyAction::None;
}

// From an open editor the row's keys act as from the grid; Esc, Insert, ↓
// and Ctrl+C stay the editor's.
bool TDBGrid::ownsKeyInEditor(const QKeyEvent *event) const
{
    switch (actionOf(event)) {
    case KeyAction::None:
    case KeyAction::Insert:
    case KeyAction::Cancel:
    case KeyAction::Append:
    case KeyAction::Copy: return false;
    case KeyAction::FindNext:
    case KeyAction::FindPrevious: return m_impl->findBar && m_impl->findBar->isVisible();
    default: return true;
    }
}

// What a key does here and now. The keys of navigator buttons act only
// where their button is enabled.
TDBGrid::KeyAction TDBGrid::actionOf(const QKeyEvent *event) const
{
    const TDataSet *rows = dataSet();
    if (!rows)
        return KeyAction::None;
    const NavigatorCondition condition = navigatorConditionOf(rows);
    const auto enabled = [&condition](TNavigateBtn button) { return navigatorButtonEnabled(button, condition); };
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = modifiers == Qt::NoModifier;
    const bool control = modifiers == Qt::ControlModifier;
    const bool shift = modifiers == Qt::ShiftModifier;
    KeyAction action = KeyAction::None;
    switch (event->key()) {
    case Qt::Key_F5: action = plain && enabled(TNavigateBtn::nbRefresh) ? KeyAction::Refresh : action; break;
    case Qt::Key_S: action = control && enabled(TNavigateBtn::nbPost) ? KeyAction::Post : action; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: action = shift && enabled(TNavigateBtn::nbPost) ? KeyAction::Post : action; break;
    case Qt::Key_Insert: action = plain ? KeyAction::Insert : action; break;
    case Qt::Key_Delete: action = control && enabled(TNavigateBtn::nbDelete) ? KeyAction::Delete : action; break;
    case Qt::Key_Escape: action = plain && isEditing(rows) ? KeyAction::Cancel : action; break;
    case Qt::Key_Down: action = plain && atLastRow() && rows->CanModify() ? KeyAction::Append : action; break;
    case Qt::Key_C: action = control && selectionModel()->hasSelection() ? KeyAction::Copy : action; break;
    case Qt::Key_F: action = control ? KeyAction::Find : action; break;
    case Qt::Key_G: action = control ? KeyAction::GoToRow : action; break;
    case Qt::Key_F3: action = plain ? KeyAction::FindNext : shift ? KeyAction::FindPrevious : action; break;
    case Qt::Key_E: action = modifiers == (Qt::ControlModifier | Qt::ShiftModifier) ? KeyAction::Export : action; break;
    default: break;
    }
    return rows->Active() || action == KeyAction::Refresh ? action : KeyAction::None;
}

// Ctrl+End goes to the last row, known once every row is in.
bool TDBGrid::jumpsToUnreadRows(const QKeyEvent *event) const
{
    const TDataSet *rows = dataSet();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return rows && rows->reading() && event->key() == Qt::Key_End && modifiers == Qt::ControlModifier;
}

// False where the rows could not be read (the error box has said why).
bool TDBGrid::readRest()
{
    bool read = false;
    TApplication::guarded([this, &read] {
        dataSet()->finishReading(TDataSet::ReadScope::ThisDataSet);
        read = true;
    });
    return read;
}

void TDBGrid::actOnKey(const QKeyEvent *event)
{
    TDataSet *rows = dataSet();
    switch (actionOf(event)) {
    case KeyAction::Insert: rows->Insert(); break;
    case KeyAction::Delete:
        if (ConfirmDelete())
            rows->Delete();
        break;
    case KeyAction::Cancel: rows->Cancel(); break;
    case KeyAction::Append:
        // A new row nobody has typed into yet gets no second one below it.
        if (rows->State() != TDataSetState::dsInsert || rows->Modified())
            rows->Append();
        break;
    case KeyAction::Refresh: rows->Refresh(); break;
    case KeyAction::Post: rows->Post(); break;
    case KeyAction::Copy: copySelection(); break;
    case KeyAction::Find: findBar()->open(GridFindBar::Focus::FindText); break;
    case KeyAction::Export: exportRows(); break;
    case KeyAction::GoToRow: findBar()->open(GridFindBar::Focus::RowNumber); break;
    case KeyAction::FindNext:
        findBar()->open(GridFindBar::Focus::FindText);
        findBar()->findNext();
        break;
    case KeyAction::FindPrevious:
        findBar()->open(GridFindBar::Focus::FindText);
        findBar()->findPrevious();
        break;
    case KeyAction::None: break;
    }
}

// The selected cells, or rows selected by their headers, as tab-separated
// text and as an HTML table, in the grid's order; a cell of the rectangle
// left out of the selection is empty.
void TDBGrid::copySelection()
{
    const TDataSet *shown = dataSet();
    const QModelIndexList cells = selectionModel()->selectedIndexes();
    QList<int> rows, columns;
    for (const QModelIndex &cell : cells) {
        rows.append(cell.row());
        columns.append(horizontalHeader()->visualIndex(cell.column()));
    }
    rows = sortedSections(rows);
    columns = sortedSections(columns);
    QString text;
    QString html = QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><table>");
    for (const int row : std::as_const(rows)) {
        QStringList line;
        html += QStringLiteral("<tr>");
        for (const int visual : std::as_const(columns)) {
            const int column = horizontalHeader()->logicalIndex(visual);
            const bool selected = selectionModel()->isSelected(model()->index(row, column));
            const QString cell = selected ? CellFormat::shownText(shown->Fields()[column]->def(), shown->cellValue(row, column)) : QString();
            line.append(cell);
            html += QStringLiteral("<td>") + cell.toHtmlEscaped() + QStringLiteral("</td>");
        }
        text += CellFormat::tabSeparatedLine(line) + QStringLiteral("\r\n");
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table></body></html>");
    auto *mime = new QMimeData;
    mime->setText(text);
    mime->setHtml(html);
    QGuiApplication::clipboard()->setMimeData(mime);
}

// The menu names the keys that do the same.
void TDBGrid::contextMenuEvent(QContextMenuEvent *event)
{
    const TDataSet *rows = dataSet();
    if (!rows || !rows->Active())
        return;
    QMenu menu(this);
    const auto add = [&](const QString &text, const QKeySequence &keys, auto act) {
        QAction *action = menu.addAction(text);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, [this, act] { TApplication::guarded([this, act] { (this->*act)(); }); });
        return action;
    };
    add(UiTexts::copyMenu, QKeySequence::Copy, &TDBGrid::copySelection)->setEnabled(selectionModel()->hasSelection());
    menu.addSeparator();
    add(UiTexts::findMenu, QKeySequence(Qt::CTRL | Qt::Key_F), &TDBGrid::openFind);
    add(UiTexts::goToMenu, QKeySequence(Qt::CTRL | Qt::Key_G), &TDBGrid::openGoToRow);
    menu.addSeparator();
    add(UiTexts::exportMenu, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), &TDBGrid::exportRows);
    menu.exec(event->globalPos());
}

void TDBGrid::openFind()
{
    findBar()->open(GridFindBar::Focus::FindText);
}

void TDBGrid::openGoToRow()
{
    findBar()->open(GridFindBar::Focus::RowNumber);
}

QList<int> TDBGrid::columnsInGridOrder() const
{
    QList<int> columns;
    for (int visual = 0; visual < horizontalHeader()->count(); ++visual)
        columns.append(horizontalHeader()->logicalIndex(visual));
    return columns;
}

// Every row as the grid shows it, the clerk's changes included, in the
// grid's column order, to a file the desktop's dialog chose (and asked
// about replacing). The file appears whole or not at all: a failure says
// why in the error box, a cancel leaves nothing. Work of more than about a
// second shows its progress, with a cancel button.
void TDBGrid::exportRows()
{
    TDataSet *rows = dataSet();
    // Text still in an open cell is part of the row; refused, it stays to be corrected.
    if (!rows || !rows->Active() || !commitEditor())
        return;
    const auto *table = qobject_cast<const TADOTable *>(rows);
    const QString name = (table ? table->TableName() : rows->Name()) + QStringLiteral(".csv");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = ChooseFileToWrite(UiTexts::exportCaption, QDir(folder).filePath(name), UiTexts::exportFilter);
    if (path.isEmpty())
        return;
    ExportFile file(path);
    CsvWriter writer(*rows, columnsInGridOrder());
    QProgressDialog progress(UiTexts::exporting(QDir::toNativeSeparators(path)), UiTexts::cancelButton, 0, 0, window());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(1000);
    progress.setAutoReset(false);
    try {
        // Rows still coming in are written as they come.
        for (;;) {
            const bool caughtUp = writer.writeSome(file.device(), QDeadlineTimer(30));
            if (caughtUp && !rows->reading())
                break;
            progress.setMaximum(rows->reading() ? 0 : writer.rowCount());
            progress.setValue(rows->reading() ? 0 : writer.rowsWritten());
            // Until the dialog shows, nothing the clerk does reaches the rows being written.
            QEventLoop::ProcessEventsFlags events = progress.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
            QCoreApplication::processEvents(caughtUp ? events | QEventLoop::WaitForMoreEvents : events);
            if (progress.wasCanceled())
                return;
        }
    } catch (const EError &error) {
        throw EError(DbTexts::exportNotWritten(QDir::toNativeSeparators(path), error.message()));
    }
    // A table that could not be read whole says so, and nothing is written.
    rows->finishReading(TDataSet::ReadScope::ThisDataSet);
    file.commit();
}

// Made when first asked for, between the grid and the controls below it:
// aligned to the bottom after them, it takes its room above them.
GridFindBar *TDBGrid::findBar()
{
    if (!m_impl->findBar) {
        m_impl->findBar = new GridFindBar(this, parentWidget());
        m_impl->findBar->setFont(font());
        TForm::alignControl(m_impl->findBar, TAlign::alBottom);
        m_impl->findBar->showPosition(positionText());
    }
    return m_impl->findBar;
}

bool TDBGrid::moveTo(int row, int column)
{
    const QModelIndex target = model()->index(row, column);
    if (!target.isValid())
        return false;
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    selectCurrentOnly();
    scrollTo(currentIndex());
    const TDataSet *rows = dataSet();
    return rows && rows->currentRow() == row;
}

QString TDBGrid::positionText() const
{
    const TDataSet *rows = dataSet();
    if (!rows || !rows->Active())
        return UiTexts::rowPosition(0, 0, false);
    return UiTexts::rowPosition(rows->currentRow() + 1, rows->rowCount(), rows->reading());
}

void TDBGrid::showPosition()
{
    const QString position = positionText();
    setAccessibleDescription(position);
    if (m_impl->findBar)
        m_impl->findBar->showPosition(position);
}

bool TDBGrid::atLastRow() const
{
    const TDataSet *rows = dataSet();
    return rows->rowCount() > 0 && rows->currentRow() == rows->rowCount() - 1;
}

// A move the dataset refuses (its post failed) puts the cursor back.
void TDBGrid::moveDataSetTo(int row)
{
    TDataSet *rows = dataSet();
    if (!rows || !rows->Active() || row == rows->currentRow())
        return;
    try {
        rows->moveTo(row);
    } catch (...) {
        showDataSetRow();
        throw;
    }
}

void TDBGrid::showDataSetRow()
{
    const TDataSet *rows = dataSet();
    const int row = rows && rows->Active() ? rows->currentRow() : -1;
    const int column = qMax(0, currentIndex().column());
    const QModelIndex target = model()->index(row, column);
    if (target != currentIndex())
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
}

void TDBGrid::editorTyped()
{
    TDataSet *rows = dataSet();
    if (!rows || rows->State() != TDataSetState::dsBrowse)
        return;
    try {
        rows->Edit();
    } catch (...) {
        discardEditor();
        throw;
    }
}

// Called by the dataset before it posts: the text still in an open cell
// belongs to the row. A refused text abandons the post and keeps the editor.
void TDBGrid::handOverTypedText()
{
    QLineEdit *editor = m_impl->editor;
    TDataSet *rows = dataSet();
    if (!editor || !rows || !editor->isModified() || currentIndex().row() != rows->currentRow())
        return;
    rows->Fields()[m_impl->editorIndex.column()]->setAsString(editor->text());
    editor->setModified(false);
    discardEditor();
}

// After a post or a cancel the editor's text is stale.
void TDBGrid::closeEditorUnlessEditing()
{
    const TDataSet *rows = dataSet();
    if (m_impl->editor && (!rows || !isEditing(rows)))
        discardEditor();
}

void TDBGrid::discardEditor()
{
    if (QLineEdit *editor = m_impl->editor)
        closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// Widths come from the fields' definitions and the grid's font, never from
// measuring rows; the title fits too.
void TDBGrid::fitColumns()
{
    const TDataSet *rows = dataSet();
    QStringList names;
    for (int column = 0; column < m_impl->model->columnCount(); ++column)
        names.append(rows->Fields()[column]->FieldName());
    if (names == m_impl->fittedColumns)
        return;
    m_impl->fittedColumns = names;
    const QFontMetrics cells(font());
    const QFontMetrics titles(horizontalHeader()->font());
    const int cellMargins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 3;
    const int titleMargins = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader()) + 3;
    for (int column = 0; column < names.size(); ++column) {
        const int content = CellFormat::contentWidth(rows->Fields()[column]->def(), cells) + cellMargins;
        setColumnWidth(column, qMax(content, titles.horizontalAdvance(names[column]) + titleMargins));
    }
}

void TDBGrid::fitRows()
{
    const int height = QFontMetrics(font()).height() + 4;
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(height);
}
