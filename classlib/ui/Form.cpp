#include "Form.h"

#include "AlignLayout.h"
#include "Application.h"
#include "ChineseFont.h"
#include "DataSet.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "UiTexts.h"
#include "WriteStep.h"

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace {

// An absent family resolves to the substitute; a present one borrows the
// glyphs it lacks from it.
void substituteChinese(const QString &family)
{
    static const QString substitute = traditionalChineseFamily();
    if (family != substitute)
        QFont::insertSubstitution(family, substitute);
}

// A positive height is the cell height, leading included.
int pixelSizeFor(QFont font, int height)
{
    if (height < 0)
        return -height;
    font.setPixelSize(height);
    const int cell = QFontMetrics(font).height();
    return qMax(1, cell > 0 ? height * height / cell : height);
}

}  // namespace

TForm::TForm(QWidget *owner, const QString &name)
    : QWidget(owner, Qt::Window), m_layout(new AlignLayout(this)), m_settling(new QTimer(this))
{
    setObjectName(name);
    m_settling->setInterval(100);
    connect(m_settling, &QTimer::timeout, this, [this] { TApplication::guarded([this] { checkPlace(); }); });
}

// Components go before the child widgets, in reverse order of creation, so
// datasets close before the connection they use.
TForm::~TForm()
{
    if (m_modalLoop)
        m_modalLoop->quit();
    if (TApplication *application = TApplication::instance())
        application->formDestroyed(this);
    for (auto component = m_components.rbegin(); component != m_components.rend(); ++component)
        delete component->data();
}

void TForm::setOuterSize(int width, int height)
{
    m_outerSize = QSize(width, height);
    m_appliedFrame = frameMargins();
    applyOuterSize();
}

void TForm::setColor(const QColor &color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Window, color);
    setPalette(colours);
    setAutoFillBackground(true);
}

void TForm::setFontSettings(const QString &family, int height)
{
    substituteChinese(family);
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSizeFor(font, height));
    setFont(font);
}

void TForm::alignControl(QWidget *control, TAlign align)
{
    if (auto *form = qobject_cast<TForm *>(control->parentWidget()))
        form->m_layout->setAlign(control, align);
}

QObject *TForm::resolveReference(const QString &reference)
{
    const QStringList parts = reference.split(QLatin1Char('.'));
    if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
        throw EError(UiTexts::badReference(reference));
    TApplication *application = TApplication::instance();
    TForm *form = application ? application->findForm(parts[0]) : nullptr;
    if (!form)
        throw EError(UiTexts::noSuchForm(parts[0], reference));
    QObject *component = form->findChild<QObject *>(parts[1]);
    if (!component)
        throw EError(UiTexts::noSuchComponent(parts[1], parts[0]));
    return component;
}

QAccessibleInterface *TForm::accessibleInterface(const QString &className, QObject *object)
{
    if (className != QLatin1String("TForm") || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
}

int TForm::ShowModal()
{
    if (isVisible() || m_modalLoop)
        throw EError(UiTexts::alreadyModal);
    const UserWait wait;
    reopenDataSets();
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    m_modalLoop = &loop;
    QPointer<TForm> alive(this);
    loop.exec(QEventLoop::DialogExec);
    if (alive) {
        m_modalLoop = nullptr;
        setWindowModality(Qt::NonModal);
    }
    return mrCancel;
}

// A table whose reopen failed earlier (a lock held too long) is read again
// each time the window is shown; a failure shows its box and the window
// opens all the same.
void TForm::reopenDataSets()
{
    for (const QPointer<QObject> &component : m_components) {
        if (auto *dataSet = qobject_cast<TDataSet *>(component.data()))
            TApplication::guarded([dataSet] { dataSet->reopenIfWanted(); });
    }
}

void TForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (QWindow *window = windowHandle())
        window->installEventFilter(this);
    TApplication::guarded([this] { placeOnScreen(); });
    m_placeChecks = 0;
    m_placeRetries = 0;
    m_settling->start();
}

// The window manager's frame is known once the window is mapped: by its
// first exposure, or by the move the frame causes.
bool TForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == windowHandle() && (event->type() == QEvent::Expose || event->type() == QEvent::Move))
        followFrame();
    return QWidget::eventFilter(watched, event);
}

// However the window was hidden, a modal showing ends with it.
void TForm::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous() && m_modalLoop)
        m_modalLoop->quit();
}

// The close box hides the window; closing the main window ends the program.
// No changed row goes unstored: a window stays open until it is stored, and
// the end of the program, for every window, asks before one is discarded.
void TForm::closeEvent(QCloseEvent *event)
{
    TApplication *application = TApplication::instance();
    const bool ending = application && application->MainForm() == this;
    bool stored = false;
    TApplication::guarded([&] {
        if (!ending) {
            stored = storeChangedRows(Unstored::KeepOpen);
            return;
        }
        const QList<TForm *> forms = application->forms();
        stored = std::all_of(forms.rbegin(), forms.rend(), [](TForm *form) { return form->storeChangedRows(Unstored::AskToDiscard); });
    });
    if (!stored) {
        event->ignore();
        return;
    }
    event->accept();
    TApplication::guarded([this, application] {
        if (application)
            application->formClosed(this);
    });
}

// A refusal that ended the edit itself (a check that discarded the row)
// leaves nothing unstored.
bool TForm::storeChangedRows(Unstored unstored)
{
    for (const QPointer<QObject> &component : m_components) {
        auto *dataSet = qobject_cast<TDataSet *>(component.data());
        if (!dataSet || (dataSet->State() != TDataSetState::dsEdit && dataSet->State() != TDataSetState::dsInsert))
            continue;
        QString reason;
        try {
            dataSet->CheckBrowseMode();
            continue;
        } catch (const EAbort &) {
            reason = UiTexts::rowNotStored;
        } catch (const EError &error) {
            if (unstored == Unstored::KeepOpen)
                throw;
            reason = error.message();
        }
        if (dataSet->State() == TDataSetState::dsBrowse)
            continue;
        if (unstored == Unstored::KeepOpen || !ConfirmDiscard(reason))
            return false;
        dataSet->Cancel();
    }
    return true;
}

void TForm::followFrame()
{
    if (isVisible() && frameMargins() != m_appliedFrame)
        TApplication::guarded([this] { placeOnScreen(); });
}

QMargins TForm::frameMargins() const
{
    const QWindow *window = windowHandle();
    return window ? window->frameMargins() : QMargins();
}

void TForm::applyOuterSize()
{
    if (m_outerSize.isEmpty())
        return;
    const QSize frame(m_appliedFrame.left() + m_appliedFrame.right(), m_appliedFrame.top() + m_appliedFrame.bottom());
    resize(m_outerSize - frame);
}

// Where the window belongs, frame included: centred on its area, shrunk
// to fit where its size does not. Empty where its position asks for none.
QRect TForm::placeOnScreenArea() const
{
    const QScreen *where = screen();
    QRect area;
    if (m_position == TPosition::poDesktopCenter && where)
        area = where->availableVirtualGeometry();
    else if (m_position == TPosition::poScreenCenter && where)
        area = where->availableGeometry();
    else if (m_position == TPosition::poMainFormCenter && Application && Application->MainForm() && Application->MainForm() != this)
        area = Application->MainForm()->frameGeometry();
    if (area.isEmpty())
        return {};
    QSize outer = m_outerSize.isEmpty() ? frameGeometry().size() : m_outerSize;
    if (m_position != TPosition::poMainFormCenter)
        outer = outer.boundedTo(area.size());
    return QRect(QPoint(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2), outer);
}

void TForm::placeOnScreen()
{
    m_appliedFrame = frameMargins();
    applyOuterSize();
    const QRect place = placeOnScreenArea();
    if (place.isEmpty())
        return;
    const QSize frame(m_appliedFrame.left() + m_appliedFrame.right(), m_appliedFrame.top() + m_appliedFrame.bottom());
    if (place.size() != m_outerSize && !m_outerSize.isEmpty())
        resize(place.size() - frame);
    move(place.topLeft());
}

// The window manager may place a window itself once it maps it, or take
// a move made before its frame was known as the place of the window without
// it. Like the message boxes, a window is looked at a few times in its first
// second and put back where it belongs, a few times at most, so that no
// window manager is fought for ever.
void TForm::checkPlace()
{
    if (++m_placeChecks >= maxPlaceChecks)
        m_settling->stop();
    const QWindow *window = windowHandle();
    if (!isVisible() || !window || !window->isExposed() || m_placeRetries >= maxPlaceRetries)
        return;
    const QRect place = placeOnScreenArea();
    if (place.isEmpty() || frameGeometry().topLeft() == place.topLeft())
        return;
    ++m_placeRetries;
    placeOnScreen();
}
