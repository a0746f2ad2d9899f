// Scrolling the orders grid page by page to the bottom and jumping to the last
// row, on the offscreen platform. Besides the times, a probe counts which rows
// each frame asks the model for: only the visible ones should be touched.
#include "BenchSupport.h"
#include "OurComponents.h"

#include "ADODataSets.h"
#include "Application.h"
#include "Connection.h"
#include "DBControls.h"
#include "DataSource.h"
#include "Exceptions.h"
#include "OrderDatabase.h"

#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTest>
#include <iostream>
#include <set>

namespace {

// Counts the rows the view asks for, frame by frame.
class CountingModel : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        ++calls;
        rows.insert(index.row());
        return QIdentityProxyModel::data(index, role);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Vertical)
            headerRows.insert(section);
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
    void reset()
    {
        calls = 0;
        rows.clear();
        headerRows.clear();
    }
    mutable long calls = 0;
    mutable std::set<int> rows, headerRows;
};

// Counts the cells painted and measured, passing each call to the grid's own delegate.
class CountingDelegate : public QStyledItemDelegate
{
public:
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

struct Frames
{
    std::vector<double> seconds;
    double total = 0;
};

class GridBench
{
public:
    explicit GridBench(const std::string &path)
    {
        bench::configureConnection(m_connection, path);
        m_connection.Open();
        bench::configureTable(m_orders, m_connection, OrderDatabase::ordersTable);
        m_orders.Open();
        m_window.resize(696, 480);
        m_grid = new TDBGrid(&m_window, QStringLiteral("DBGrid1"));
        m_grid->setGeometry(0, 0, 688, 420);
        m_delegate = new CountingDelegate(m_grid->itemDelegate(), m_grid);
        m_grid->setItemDelegate(m_delegate);
        m_grid->viewport()->installEventFilter(&m_paintCounter);
        m_source.setDataSet(&m_orders);
    }

    void bindAndShow()
    {
        auto begin = bench::Clock::now();
        m_grid->setDataSource(&m_source);
        bindSeconds = bench::secondsSince(begin);
        begin = bench::Clock::now();
        m_window.show();
        if (!QTest::qWaitForWindowExposed(&m_window))
            throw std::runtime_error("the grid's window was never exposed");
        frame();
        showSeconds = bench::secondsSince(begin);
        bindSizeHints = m_delegate->sizeHints;
        delegateReplaced = m_grid->itemDelegate() != m_delegate;
    }

    // One frame: the posted work and the paint it causes, or a paint if none came.
    void frame()
    {
        const int before = m_paintCounter.paints;
        QCoreApplication::processEvents();
        if (m_paintCounter.paints == before)
            m_grid->viewport()->repaint();
    }

    template <typename Step, typename Done>
    Frames pages(Step &&step, Done &&done, int limit)
    {
        Frames frames;
        const auto begin = bench::Clock::now();
        for (int page = 0; page < limit && !done(); ++page) {
            const auto start = bench::Clock::now();
            step();
            frame();
            frames.seconds.push_back(bench::secondsSince(start));
        }
        frames.total = bench::secondsSince(begin);
        return frames;
    }

    Frames scrollBarPages()
    {
        QScrollBar *bar = m_grid->verticalScrollBar();
        bar->setValue(0);
        frame();
        return pages([bar] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); },
                     [bar] { return bar->value() >= bar->maximum(); }, pageLimit());
    }

    Frames keyPages()
    {
        m_orders.First();
        frame();
        return pages([this] { QTest::keyClick(m_grid, Qt::Key_PageDown); },
                     [this] { return m_orders.currentRow() >= m_orders.rowCount() - 1; }, pageLimit());
    }

    template <typename Away, typename Jump>
    std::vector<double> jumps(Away &&away, Jump &&jump, int count)
    {
        std::vector<double> seconds;
        for (int i = 0; i < count; ++i) {
            away();
            frame();
            const auto start = bench::Clock::now();
            jump();
            frame();
            seconds.push_back(bench::secondsSince(start));
        }
        return seconds;
    }

    std::vector<double> datasetJumps()
    {
        return jumps([this] { m_orders.First(); }, [this] { m_orders.Last(); }, 15);
    }

    std::vector<double> keyJumps()
    {
        return jumps([this] { QTest::keyClick(m_grid, Qt::Key_Home, Qt::ControlModifier); },
                     [this] { QTest::keyClick(m_grid, Qt::Key_End, Qt::ControlModifier); }, 15);
    }

    int visibleRows() const
    {
        const int height = m_grid->viewport()->height();
        const int rowHeight = std::max(1, m_grid->verticalHeader()->defaultSectionSize());
        return height / rowHeight + 1;
    }

    int pageLimit() const { return 2 * m_orders.rowCount() / std::max(1, visibleRows() - 1) + 10; }
    int rowCount() const { return m_orders.rowCount(); }
    int currentRow() const { return m_orders.currentRow(); }
    QHeaderView *verticalHeader() const { return m_grid->verticalHeader(); }
    QHeaderView *horizontalHeader() const { return m_grid->horizontalHeader(); }
    TDBGrid *grid() const { return m_grid; }

    double bindSeconds = 0, showSeconds = 0;
    long bindSizeHints = 0;
    bool delegateReplaced = false;
    long sizeHints() const { return m_delegate->sizeHints; }

private:
    CountingDelegate *m_delegate = nullptr;
    TADOConnection m_connection{nullptr, QStringLiteral("ADOConnection1")};
    TADOTable m_orders{nullptr, QStringLiteral("ADOTable1")};
    TDataSource m_source{nullptr, QStringLiteral("DataSource1")};
    QWidget m_window;
    TDBGrid *m_grid = nullptr;
    PaintCounter m_paintCounter;
};

// What a frame touches, seen through a counting model put between grid and model.
struct ProbeFigures
{
    std::vector<double> rowsPerFrame, callsPerFrame, headerRowsPerFrame;
    size_t jumpRows = 0, jumpHeaderRows = 0;
    long jumpCalls = 0;
};

ProbeFigures probe(GridBench &bench, int frames)
{
    TDBGrid *grid = bench.grid();
    QAbstractItemModel *model = grid->model();
    CountingModel counting;
    counting.setSourceModel(model);
    grid->setModel(&counting);
    bench.frame();
    ProbeFigures figures;
    QScrollBar *bar = grid->verticalScrollBar();
    bar->setValue(0);
    bench.frame();
    for (int i = 0; i < frames && bar->value() < bar->maximum(); ++i) {
        counting.reset();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        bench.frame();
        figures.rowsPerFrame.push_back(double(counting.rows.size()));
        figures.callsPerFrame.push_back(double(counting.calls));
        figures.headerRowsPerFrame.push_back(double(counting.headerRows.size()));
    }
    counting.reset();
    bar->setValue(bar->maximum());
    bench.frame();
    figures.jumpRows = counting.rows.size();
    figures.jumpHeaderRows = counting.headerRows.size();
    figures.jumpCalls = counting.calls;
    grid->setModel(model);
    return figures;
}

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

int run(const std::string &path)
{
    GridBench grid(path);
    grid.bindAndShow();
    const Frames bar = grid.scrollBarPages();
    const Frames keys = grid.keyPages();
    const bool keysReachedEnd = grid.currentRow() == grid.rowCount() - 1;
    const std::vector<double> datasetJumps = grid.datasetJumps();
    const bool datasetJumpReachedEnd = grid.currentRow() == grid.rowCount() - 1;
    const std::vector<double> keyJumps = grid.keyJumps();
    const bool keyJumpReachedEnd = grid.currentRow() == grid.rowCount() - 1;
    const long sizeHints = grid.sizeHints();
    const ProbeFigures figures = probe(grid, 200);
    const int visible = grid.visibleRows();

    bench::Report report("5. Scrolling the orders grid (large, " + std::to_string(grid.rowCount()) + " rows, offscreen)",
                         {"measure", "frames", "median per frame", "95th percentile", "total", "result"});
    report.add({"bind the data source", "", "", "", bench::formatMilliseconds(grid.bindSeconds), ""});
    report.add({"show and first paint", "", "", "", bench::formatMilliseconds(grid.showSeconds), ""});
    report.add({"page down by the scroll bar, top to bottom", std::to_string(bar.seconds.size()),
                bench::formatMicroseconds(bench::median(bar.seconds)), bench::formatMicroseconds(bench::percentile(bar.seconds, 0.95)),
                bench::formatMilliseconds(bar.total), ""});
    report.add({"Page Down key, top to bottom (moves the current row)", std::to_string(keys.seconds.size()),
                bench::formatMicroseconds(bench::median(keys.seconds)), bench::formatMicroseconds(bench::percentile(keys.seconds, 0.95)),
                bench::formatMilliseconds(keys.total), keysReachedEnd ? "reached the last row" : "**stopped short of the last row**"});
    report.add({"jump to the last row: Last() (navigator)", std::to_string(datasetJumps.size()),
                bench::formatMicroseconds(bench::median(datasetJumps)), bench::formatMicroseconds(bench::percentile(datasetJumps, 0.95)), "",
                datasetJumpReachedEnd ? "" : "**not on the last row**"});
    report.add({"jump to the last row: Ctrl+End", std::to_string(keyJumps.size()), bench::formatMicroseconds(bench::median(keyJumps)),
                bench::formatMicroseconds(bench::percentile(keyJumps, 0.95)), "", keyJumpReachedEnd ? "" : "**not on the last row**"});

    const double rowsTouched = bench::percentile(figures.rowsPerFrame, 1.0);
    const bool onlyVisible = rowsTouched <= visible + 1 && figures.jumpRows <= size_t(visible + 1) && grid.bindSizeHints <= visible
                             && sizeHints <= long(visible) * grid.horizontalHeader()->count();
    bench::Report touched("5b. What a frame touches (counting model between grid and model)",
                          {"measure", "figure", "visible rows", "result"});
    touched.add({"rows asked for data() per page frame, most", std::to_string(long(rowsTouched)), std::to_string(visible), ""});
    touched.add({"data() calls per page frame, median", std::to_string(long(bench::median(figures.callsPerFrame))), "", ""});
    touched.add({"vertical header rows asked per page frame, most",
                 std::to_string(long(bench::percentile(figures.headerRowsPerFrame, 1.0))), "", ""});
    touched.add({"rows asked for data() by the jump to the bottom", std::to_string(figures.jumpRows), std::to_string(visible), ""});
    touched.add({"cell size hints while binding", std::to_string(grid.bindSizeHints), "", ""});
    touched.add({"cell size hints in all the scrolling and jumping", std::to_string(sizeHints), "", ""});
    touched.add({"only the visible rows touched", onlyVisible ? "yes" : "no", "", bench::passFail(onlyVisible)});
    touched.note("Header sizing: vertical " + resizeModeName(grid.verticalHeader()).toStdString() + ", horizontal "
                 + resizeModeName(grid.horizontalHeader()).toStdString() + ". A frame is the posted work after one step and the paint it causes.");
    if (grid.delegateReplaced)
        touched.note("**The grid replaced its item delegate while binding, so the size hints above are not counted.**");
    report.print();
    touched.print();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    const std::string path = bench::textOption(argc, argv, "db");
    if (path.empty()) {
        std::cerr << "usage: bench_scroll_grid --db FILE\n";
        return 2;
    }
    try {
        return run(path);
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
