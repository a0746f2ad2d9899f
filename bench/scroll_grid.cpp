// Scrolling the orders grid page by page to the bottom and jumping to the last
// row, on the offscreen platform. Besides the times, a probe counts which rows
// each frame asks the model for: only the visible ones should be touched.
#include "BenchSupport.h"
#include "EngineFloor.h"
#include "OurComponents.h"

#include "ADODataSets.h"
#include "Application.h"
#include "Connection.h"
#include "DBControls.h"
#include "DataSource.h"
#include "Exceptions.h"
#include "OrderDatabase.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTest>
#include <bit>
#include <iostream>
#include <memory>
#include <sqlite3.h>
#include <set>

namespace {

// Counts the rows the view asks for, frame by frame.
class CountingModel : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // Counts every request but stores each row once. A row of 5 cells asked for 3 roles each adds
    // 15 to calls and a single entry to rows.
    QVariant data(const QModelIndex &index, int role) const override
    {
        ++calls;
        rows.insert(index.row());
        return QIdentityProxyModel::data(index, role);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Only vertical sections are rows; horizontal ones are column numbers and would distort
        // the row count.
        if (orientation == Qt::Vertical)
            headerRows.insert(section);
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
    // Has to run before each step that is to be measured, since the counters otherwise keep adding
    // up over frames.
    void reset()
    {
        calls = 0;
        rows.clear();
        headerRows.clear();
    }
    // The counters are mutable because Qt declares data() and headerData() const.
    mutable long calls = 0;
    mutable std::set<int> rows, headerRows;
};

// Counts the cells painted and measured, passing each call to the grid's own delegate.
class CountingDelegate : public QStyledItemDelegate
{
public:
    // The inner delegate is borrowed, not owned, and must live as long as this one. Only paint and
    // sizeHint are passed on to it; other delegate calls get the behaviour of QStyledItemDelegate.
    CountingDelegate(QAbstractItemDelegate *inner, QObject *parent) : QStyledItemDelegate(parent), m_inner(inner) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++paints;
        m_inner->paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++sizeHints;
        return m_inner->sizeHint(option, index);
    }
    mutable long paints = 0, sizeHints = 0;

private:
    QAbstractItemDelegate *m_inner;
};

// Notices paint events on the widget it is installed on. Returning false lets each event go on to
// the widget, so the painting still takes place.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
    int paints = 0;
};

// The result of one paging run: a time for each frame, the whole duration and the cells painted.
// With no frames, cellsPerFrame gives 0 instead of dividing by zero; 600 cells over 2 frames give
// 300.
struct Frames
{
    std::vector<double> seconds;
    double total = 0;
    long cellsPainted = 0;
    double cellsPerFrame() const { return seconds.empty() ? 0 : double(cellsPainted) / double(seconds.size()); }
};

// Drives one table view frame by frame; shared by our grid and the toolkit's floor.
class ViewDriver
{
public:
    // Gives both views the same size so that their times can be compared. The window is held by
    // reference and must outlive the driver.
    ViewDriver(QWidget &window, QTableView *view) : m_window(window), m_view(view)
    {
        m_window.resize(696, 480);
        m_view->setGeometry(0, 0, 688, 420);
        // A scroll area paints its contents on the viewport, so the filter belongs there and not
        // on the view.
        m_view->viewport()->installEventFilter(&m_paintCounter);
        // The current delegate has to be fetched before it is replaced. The view does not delete
        // it on replacement, and the wrapper is freed as a child of the view.
        m_delegate = new CountingDelegate(m_view->itemDelegate(), m_view);
        m_view->setItemDelegate(m_delegate);
    }

    // Measures from show() until the window is exposed and a frame is done. It throws if exposure
    // never comes, as all later paint figures would be meaningless.
    double showAndPaint()
    {
        const auto begin = bench::Clock::now();
        m_window.show();
        if (!QTest::qWaitForWindowExposed(&m_window))
            throw std::runtime_error("the window was never exposed");
        frame();
        return bench::secondsSince(begin);
    }

    // One frame: the posted work and the paint it causes, or a paint if none came.
    void frame()
    {
        // The count before and after tells whether the posted work painted. If not, repaint()
        // paints at once, so a step that changes nothing on screen still costs a full paint.
        const int before = m_paintCounter.paints;
        QCoreApplication::processEvents();
        if (m_paintCounter.paints == before)
            m_view->viewport()->repaint();
    }

    // Repeats step and frame until done() holds, which is asked before each step, so a view
    // already at its end yields no frames.
    template <typename Step, typename Done>
    Frames pages(Step &&step, Done &&done)
    {
        Frames frames;
        // Stops the loop even if done() never holds, at about twice the pages needed. With 1000
        // rows and 20 visible it is 2000 / 19 + 10 = 115 steps. The max keeps the divisor above
        // zero when a single row fits.
        const int limit = 2 * m_view->model()->rowCount() / std::max(1, visibleRows() - 1) + 10;
        // The delegate counts from its creation on, so this run's share is the difference between
        // two readings.
        const long paintsBefore = m_delegate->paints;
        const auto begin = bench::Clock::now();
        for (int page = 0; page < limit && !done(); ++page) {
            const auto start = bench::Clock::now();
            step();
            frame();
            frames.seconds.push_back(bench::secondsSince(start));
        }
        // Includes the done() tests and the bookkeeping between frames, so it can exceed the sum
        // of the single times.
        frames.total = bench::secondsSince(begin);
        frames.cellsPainted = m_delegate->paints - paintsBefore;
        return frames;
    }

    Frames scrollBarPages()
    {
        QScrollBar *bar = m_view->verticalScrollBar();
        // Going back to the top and painting it happen before pages() starts its clock. The
        // current row is left alone: this scrolls without selecting.
        bar->setValue(0);
        frame();
        return pages([bar] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); },
                     [bar] { return bar->value() >= bar->maximum(); });
    }

    // Page Down moves the current row a page on, as a user's key does.
    Frames keyPages()
    {
        QAbstractItemModel *model = m_view->model();
        m_view->setCurrentIndex(model->index(0, 0));
        frame();
        // Ends when the view's own current index reaches the last row. Whether the dataset
        // followed is a separate question, which onLastRow() answers.
        return pages([this] { QTest::keyClick(m_view, Qt::Key_PageDown); },
                     [this, model] { return m_view->currentIndex().row() >= model->rowCount() - 1; });
    }

    // Repeats the jump 15 times. Moving away and painting that position come first and are not
    // timed, so each measured jump starts from a view that has settled.
    template <typename Away, typename Jump>
    std::vector<double> jumps(Away &&away, Jump &&jump)
    {
        std::vector<double> seconds;
        for (int i = 0; i < 15; ++i) {
            away();
            frame();
            const auto start = bench::Clock::now();
            jump();
            frame();
            seconds.push_back(bench::secondsSince(start));
        }
        return seconds;
    }

    std::vector<double> keyJumps()
    {
        return jumps([this] { QTest::keyClick(m_view, Qt::Key_Home, Qt::ControlModifier); },
                     [this] { QTest::keyClick(m_view, Qt::Key_End, Qt::ControlModifier); });
    }

    // The extra row stands for one cut off at the edge: a viewport 400 pixels high with rows of 24
    // gives 16 + 1 = 17. It relies on all rows having the header's default height.
    int visibleRows() const
    {
        const int rowHeight = std::max(1, m_view->verticalHeader()->defaultSectionSize());
        return m_view->viewport()->height() / rowHeight + 1;
    }

    QTableView *view() const { return m_view; }
    const CountingDelegate &delegate() const { return *m_delegate; }
    // Tells whether something installed another delegate after the constructor. In that case the
    // counts of m_delegate no longer describe the view.
    bool delegateReplaced() const { return m_view->itemDelegate() != m_delegate; }

private:
    QWidget &m_window;
    QTableView *m_view;
    PaintCounter m_paintCounter;
    CountingDelegate *m_delegate = nullptr;
};

// Our grid over the orders table, as the orders window holds it.
class GridBench
{
public:
    // Opens the table and reads it fully before the grid is bound, so binding is timed without the
    // reading. The driver is made first as well, so its counting delegate is in place when the
    // binding asks for size hints.
    explicit GridBench(const std::string &path)
    {
        bench::configureConnection(m_connection, path);
        m_connection.Open();
        bench::configureTable(m_orders, m_connection, OrderDatabase::ordersTable);
        m_orders.Open();
        m_orders.finishReading(TDataSet::ReadScope::Snapshot);
        m_grid = new TDBGrid(&m_window, QStringLiteral("DBGrid1"));
        m_driver = std::make_unique<ViewDriver>(m_window, m_grid);
        m_source.setDataSet(&m_orders);
    }

    void bindAndShow()
    {
        const auto begin = bench::Clock::now();
        m_grid->setDataSource(&m_source);
        bindSeconds = bench::secondsSince(begin);
        showSeconds = m_driver->showAndPaint();
        // Taken after the first paint, so the figure covers showing the window as well as binding.
        bindSizeHints = m_driver->delegate().sizeHints;
        delegateReplaced = m_driver->delegateReplaced();
    }

    // Moves the dataset itself instead of sending keys to the view, so the time includes the grid
    // following its data source.
    std::vector<double> datasetJumps()
    {
        return m_driver->jumps([this] { m_orders.First(); }, [this] { m_orders.Last(); });
    }

    ViewDriver &driver() { return *m_driver; }
    // Asks the dataset, not the view, so it shows whether the current record really moved along.
    bool onLastRow() const { return m_orders.currentRow() == m_orders.rowCount() - 1; }
    int rowCount() const { return m_orders.rowCount(); }
    long sizeHints() const { return m_driver->delegate().sizeHints; }

    double bindSeconds = 0, showSeconds = 0;
    long bindSizeHints = 0;
    bool delegateReplaced = false;

private:
    // Members are destroyed in reverse order: the driver and the window go first, then the data
    // source, the table and the connection. Keep this order, since each refers to ones declared
    // above it.
    TADOConnection m_connection{nullptr, QStringLiteral("ADOConnection1")};
    TADOTable m_orders{nullptr, QStringLiteral("ADOTable1")};
    TDataSource m_source{nullptr, QStringLiteral("DataSource1")};
    QWidget m_window;
    TDBGrid *m_grid = nullptr;
    std::unique_ptr<ViewDriver> m_driver;
};

// The toolkit's floor: a plain table view over the rows read with the C API,
// each cell turned into text only when asked for.
class FloorModel : public QAbstractTableModel
{
public:
    explicit FloorModel(bench::FloorTable table) : m_table(std::move(table)) {}
    // A table has no child rows, so any valid parent gets 0, as Qt expects of flat models.
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(m_table.rows); }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(m_table.columns.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Fonts, colours and alignment are left to the view's defaults, which keeps the model as
        // cheap as possible.
        if (role != Qt::DisplayRole)
            return {};
        const bench::FloorColumn &column = m_table.columns[size_t(index.column())];
        const size_t row = size_t(index.row());
        switch (column.types[row]) {
        case SQLITE_INTEGER:
            return QString::number(column.numbers[row]);
        case SQLITE_FLOAT:
            // A floating-point cell is kept as the bits of a double in the integer array, so it is
            // reinterpreted, not converted.
            return QString::number(std::bit_cast<double>(column.numbers[row]));
        case SQLITE_TEXT: {
            // For text, numbers holds the end offset in the column's shared bytes, and the start
            // is the end of the previous stored cell. With "ab" in row 0, NULL in row 1 and "cde"
            // ending at 5 in row 2, row 2 starts at 2 and has 3 bytes.
            const int64_t begin = row ? textEnd(column, row - 1) : 0;
            return QString::fromUtf8(column.bytes.data() + begin, qsizetype(column.numbers[row] - begin));
        }
        }
        // Reached by NULL and BLOB cells, which are shown empty.
        return {};
    }

private:
    // The end of the bytes of the last text cell at or before row.
    static int64_t textEnd(const bench::FloorColumn &column, size_t row)
    {
        // Counts down with an unsigned index: the test comes before the decrement, so the body
        // sees row, row - 1 and so on to 0 without wrapping. Blobs count too because their bytes
        // lie in the same buffer; other types hold a value there, not an offset.
        for (size_t at = row + 1; at-- > 0;) {
            if (column.types[at] == SQLITE_TEXT || column.types[at] == SQLITE_BLOB)
                return column.numbers[at];
        }
        return 0;
    }

    bench::FloorTable m_table;
};

class FloorViewBench
{
public:
    // Laid out like the grid, so both paint the same cells.
    FloorViewBench(const std::string &path, const QTableView &grid)
        : m_model(bench::FloorDatabase(path).readTable(bench::ordersTableUtf8)), m_view(new QTableView(&m_window)),
          m_driver(m_window, m_view)
    {
        // The header sections exist only once the model is set, so the sizing below has to follow
        // it.
        m_view->setModel(&m_model);
        m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        m_view->verticalHeader()->setDefaultSectionSize(grid.verticalHeader()->defaultSectionSize());
        m_view->verticalHeader()->setFixedWidth(grid.verticalHeader()->width());
        // Copies the widths the grid has at this moment, so the grid must already be bound and
        // laid out.
        for (int column = 0; column < m_model.columnCount({}); ++column)
            m_view->horizontalHeader()->resizeSection(column, grid.horizontalHeader()->sectionSize(column));
        // The table was read in the initializer list, so this time covers showing and painting
        // alone.
        showSeconds = m_driver.showAndPaint();
    }

    ViewDriver &driver() { return m_driver; }
    double showSeconds = 0;

private:
    // The declaration order is also the order of construction: the view needs the window as its
    // parent, and the driver needs both.
    FloorModel m_model;
    QWidget m_window;
    QTableView *m_view;
    ViewDriver m_driver;
};

// What a frame touches, seen through a counting model put between grid and model.
struct ProbeFigures
{
    // The vectors get one entry per frame, so a single frame that touches too much still shows up
    // in the maximum; the jump is one step and has plain numbers.
    std::vector<double> rowsPerFrame, callsPerFrame, headerRowsPerFrame;
    std::vector<double> keyRowsPerFrame, keyHeaderRowsPerFrame;
    size_t jumpRows = 0, jumpHeaderRows = 0;
    long jumpCalls = 0;
};

// Puts the counting model between view and model, then pages by scroll bar, pages by key and jumps
// to the bottom. The times of these frames are not taken, as the extra layer would add to them.
ProbeFigures probe(ViewDriver &driver, int frames)
{
    QTableView *view = driver.view();
    QAbstractItemModel *model = view->model();
    CountingModel counting;
    counting.setSourceModel(model);
    view->setModel(&counting);
    // Lets the view finish the layout caused by the new model, so that work is not charged to the
    // first counted frame.
    driver.frame();
    ProbeFigures figures;
    QScrollBar *bar = view->verticalScrollBar();
    bar->setValue(0);
    driver.frame();
    for (int i = 0; i < frames && bar->value() < bar->maximum(); ++i) {
        counting.reset();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        driver.frame();
        figures.rowsPerFrame.push_back(double(counting.rows.size()));
        figures.callsPerFrame.push_back(double(counting.calls));
        figures.headerRowsPerFrame.push_back(double(counting.headerRows.size()));
    }
    view->setCurrentIndex(counting.index(0, 0));
    driver.frame();
    // Unlike the loop above, this one does not stop at the end of the table. Once on the last row,
    // frame() still forces a paint, so the remaining entries count an unmoved page.
    for (int i = 0; i < frames; ++i) {
        counting.reset();
        QTest::keyClick(view, Qt::Key_PageDown);
        driver.frame();
        figures.keyRowsPerFrame.push_back(double(counting.rows.size()));
        figures.keyHeaderRowsPerFrame.push_back(double(counting.headerRows.size()));
    }
    counting.reset();
    bar->setValue(bar->maximum());
    driver.frame();
    figures.jumpRows = counting.rows.size();
    figures.jumpHeaderRows = counting.headerRows.size();
    figures.jumpCalls = counting.calls;
    // The counting model is a local object, so the view has to get its own model back before the
    // function returns.
    view->setModel(model);
    return figures;
}

// Reports the mode of section 0 on behalf of the whole header. An empty header has no such section
// to ask, hence the early return.
QString resizeModeName(QHeaderView *header)
{
    if (header->count() == 0)
        return QStringLiteral("no sections");
    switch (header->sectionResizeMode(0)) {
    case QHeaderView::Interactive: return QStringLiteral("Interactive");
    case QHeaderView::Fixed: return QStringLiteral("Fixed");
    case QHeaderView::Stretch: return QStringLiteral("Stretch");
    case QHeaderView::ResizeToContents: return QStringLiteral("ResizeToContents");
    }
    return {};
}

// Builds the seven cells of a paging row. The ratio compares median frame times, so 1200 against
// 1000 microseconds gives 1.2.
std::vector<std::string> framesRow(const std::string &name, const Frames &ours, const Frames &floor)
{
    const double ratio = bench::median(ours.seconds) / bench::median(floor.seconds);
    return {name, std::to_string(ours.seconds.size()), bench::formatMicroseconds(bench::median(ours.seconds)),
            bench::formatMicroseconds(bench::percentile(ours.seconds, 0.95)), bench::formatMilliseconds(ours.total),
            bench::formatDecimal(ours.cellsPerFrame()),
            floor.seconds.empty() ? "" : bench::formatMicroseconds(bench::median(floor.seconds)) + " (" + bench::formatRatio(ratio) + "), "
                                             + bench::formatDecimal(floor.cellsPerFrame()) + " cells"};
}

// Jumps have no total, so that column carries the warning when the dataset did not end on its last
// row. An empty floor leaves the last cell blank.
std::vector<std::string> jumpRow(const std::string &name, const std::vector<double> &ours, const std::vector<double> &floor, bool onLastRow)
{
    return {name, std::to_string(ours.size()), bench::formatMicroseconds(bench::median(ours)),
            bench::formatMicroseconds(bench::percentile(ours, 0.95)), onLastRow ? "" : "**not on the last row**", "",
            floor.empty() ? "" : bench::formatMicroseconds(bench::median(floor))};
}

void printTimes(GridBench &grid, FloorViewBench &floor)
{
    ViewDriver &driver = grid.driver();
    const Frames bar = driver.scrollBarPages();
    const Frames floorBar = floor.driver().scrollBarPages();
    const Frames keys = driver.keyPages();
    const Frames floorKeys = floor.driver().keyPages();
    // Has to be read before the next measurement, which moves the current row again. The same
    // holds for the two checks below.
    const bool keysReachedEnd = grid.onLastRow();
    const std::vector<double> datasetJumps = grid.datasetJumps();
    const bool datasetJumpReachedEnd = grid.onLastRow();
    const std::vector<double> keyJumps = driver.keyJumps();
    const bool keyJumpReachedEnd = grid.onLastRow();
    const std::vector<double> floorKeyJumps = floor.driver().keyJumps();

    bench::Report report("5. Scrolling the orders grid (large, " + std::to_string(grid.rowCount()) + " rows, offscreen)",
                         {"measure", "frames", "median per frame", "95th percentile", "total", "cells painted per frame",
                          "plain QTableView: median (ratio), cells"});
    report.add({"bind the data source", "", "", "", bench::formatMilliseconds(grid.bindSeconds), "", ""});
    report.add({"show and first paint", "", "", "", bench::formatMilliseconds(grid.showSeconds), "",
                bench::formatMilliseconds(floor.showSeconds)});
    report.add(framesRow("page down by the scroll bar, top to bottom", bar, floorBar));
    std::vector<std::string> keyRow = framesRow("Page Down key, top to bottom (moves the current row)", keys, floorKeys);
    // Cell 4 is the total, which would mislead if the run ended early, so the warning takes its
    // place.
    if (!keysReachedEnd)
        keyRow[4] = "**the dataset stopped short of the last row**";
    report.add(keyRow);
    // The plain view has no dataset and so no Last() to compare with; the empty list leaves its
    // column blank.
    report.add(jumpRow("jump to the last row: Last() (navigator)", datasetJumps, {}, datasetJumpReachedEnd));
    report.add(jumpRow("jump to the last row: Ctrl+End", keyJumps, floorKeyJumps, keyJumpReachedEnd));
    report.note("A frame is one step and the posted work and paint it causes. The plain QTableView is the toolkit's floor: "
                "the same rows read with the C API, a minimal model that turns a cell into text when asked, "
                "laid out with the grid's column widths and row height.");
    report.print();
}

void printTouched(GridBench &grid)
{
    ViewDriver &driver = grid.driver();
    // Read before probe(), because swapping models there could cause further size hints. It is the
    // running count since the delegate was installed, binding included.
    const long sizeHints = grid.sizeHints();
    const ProbeFigures figures = probe(driver, 200);
    const int visible = driver.visibleRows();
    const int columns = driver.view()->horizontalHeader()->count();
    // The percentile at 1.0 is the largest value, so one bad frame among 200 is enough to fail the
    // check.
    const double rowsTouched = bench::percentile(figures.rowsPerFrame, 1.0);
    const double keyRowsTouched = std::max(bench::percentile(figures.keyRowsPerFrame, 1.0), bench::percentile(figures.keyHeaderRowsPerFrame, 1.0));
    // All the limits must hold together. With 18 visible rows and 6 columns, a scrolled page or
    // the jump may touch 18 rows, a Page Down frame 19, and the size hints may reach 108, one for
    // each visible cell.
    const bool onlyVisible = rowsTouched <= visible && keyRowsTouched <= visible + 1 && figures.jumpRows <= size_t(visible) && grid.bindSizeHints <= visible * columns
                             && sizeHints <= long(visible) * columns;
    bench::Report touched("5b. What a frame touches (counting model between grid and model)",
                          {"measure", "figure", "visible rows", "result"});
    touched.add({"rows asked for data() per page frame, most", std::to_string(long(rowsTouched)), std::to_string(visible), ""});
    touched.add({"data() calls per page frame, median", std::to_string(long(bench::median(figures.callsPerFrame))), "", ""});
    touched.add({"vertical header rows asked per page frame, most",
                 std::to_string(long(bench::percentile(figures.headerRowsPerFrame, 1.0))), "", ""});
    touched.add({"rows asked for data() per Page Down frame, most", std::to_string(long(bench::percentile(figures.keyRowsPerFrame, 1.0))),
                 std::to_string(visible), ""});
    touched.add({"vertical header rows asked per Page Down frame, most",
                 std::to_string(long(bench::percentile(figures.keyHeaderRowsPerFrame, 1.0))), "", ""});
    touched.add({"rows asked for data() by the jump to the bottom", std::to_string(figures.jumpRows), std::to_string(visible), ""});
    touched.add({"cell size hints while binding", std::to_string(grid.bindSizeHints), "", ""});
    touched.add({"cell size hints in all the scrolling and jumping", std::to_string(sizeHints), "", ""});
    touched.add({"only the visible rows touched", onlyVisible ? "yes" : "no", "", bench::passFail(onlyVisible)});
    touched.note("Header sizing: vertical " + resizeModeName(driver.view()->verticalHeader()).toStdString() + ", horizontal "
                 + resizeModeName(driver.view()->horizontalHeader()).toStdString() + ".");
    if (!onlyVisible)
        touched.note("**Rows outside the view were asked for**; bench/README.md tells what causes it.");
    // With another delegate in place the counter stands still, and low size hint figures would
    // prove nothing; the note says so.
    if (grid.delegateReplaced)
        touched.note("**The grid replaced its item delegate while binding, so the size hints above are not counted.**");
    touched.print();
}

int run(const std::string &path)
{
    GridBench grid(path);
    // Must come before the floor view is built, which copies its row height and column widths from
    // the grid as shown. The probe runs last, so its extra model does not affect the times.
    grid.bindAndShow();
    FloorViewBench floor(path, *grid.driver().view());
    printTimes(grid, floor);
    printTouched(grid);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Qt chooses its platform plugin when the application object is constructed, so the variable
    // has to be set before that. A value already given by the user is kept, for example to watch
    // the run on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    const std::string path = bench::textOption(argc, argv, "db");
    if (path.empty()) {
        std::cerr << "usage: bench_scroll_grid --db FILE\n";
        return 2;
    }
    // Catches a window that was never exposed as well as database errors, printing the message and
    // exiting with 1.
    try {
        return run(path);
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
