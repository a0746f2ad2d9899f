#include "Dialogs.h"

#include "Application.h"
#include "UiTexts.h"
#include "WriteStep.h"

#include <QPushButton>
#include <QCoreApplication>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {

MessageBoxes::Answerer &answerer()
{
    static MessageBoxes::Answerer current;
    return current;
}

MessageBoxes::Chooser &chooser()
{
    static MessageBoxes::Chooser current;
    return current;
}

MessageBoxes::FileChooser &fileChooser()
{
    static MessageBoxes::FileChooser current;
    return current;
}

QString caption()
{
    if (TApplication *application = TApplication::instance())
        return application->Title();
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QMessageBox::Icon iconOf(BoxKind kind)
{
    switch (kind) {
    case BoxKind::Message: return QMessageBox::NoIcon;
    case BoxKind::Confirmation: return QMessageBox::Question;
    case BoxKind::Error: return QMessageBox::Critical;
    case BoxKind::Choice: return QMessageBox::Warning;
    }
    return QMessageBox::NoIcon;
}

void addButtons(QMessageBox &box, BoxKind kind)
{
    if (kind != BoxKind::Confirmation) {
        box.addButton(QMessageBox::Ok)->setText(UiTexts::okButton);
        return;
    }
    box.addButton(QMessageBox::Yes)->setText(UiTexts::yesButton);
    box.addButton(QMessageBox::No)->setText(UiTexts::noButton);
    box.setDefaultButton(QMessageBox::Yes);
}

// Qt places a box before it has its final size, and before the window
// manager's frame is known. Each time its size or its frame changes it is
// put back in the middle of the desktop, frame included, as the windows are.
// A move made while the frame was still coming can be taken as the place of
// the box without its frame, which lands it off by the frame; it is moved
// again, a few times at most, so that no window manager is fought for ever.
// The frame can become known with no event of its own, so the place is also
// looked at a few times in the first second.
class DesktopCentre : public QObject
{
public:
    explicit DesktopCentre(QWidget *box) : QObject(box), m_box(box)
    {
        box->installEventFilter(this);
        m_settling.setInterval(100);
        connect(&m_settling, &QTimer::timeout, this, [this] {
            if (++m_ticks >= 10)
                m_settling.stop();
            if (m_box->isVisible())
                centre();
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_box && event->type() == QEvent::Show && m_box->windowHandle()) {
            m_box->windowHandle()->installEventFilter(this);
            m_settling.start();
        }
        const bool placed = event->type() == QEvent::Show || event->type() == QEvent::Expose || event->type() == QEvent::Move
            || event->type() == QEvent::Resize;
        if (placed && m_box->isVisible())
            centre();
        return false;
    }

private:
    void centre()
    {
        const QWindow *window = m_box->windowHandle();
        const QScreen *screen = m_box->screen();
        if (!screen)
            return;
        const QMargins frame = window ? window->frameMargins() : QMargins();
        const QRect area = screen->availableVirtualGeometry();
        const QSize outer = m_box->size().grownBy(frame);
        const QPoint middle(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
        const bool changed = frame != m_frame || m_box->size() != m_size;
        const bool framelessPlace = !frame.isNull() && m_box->geometry().topLeft() == middle;
        if (!changed && !(framelessPlace && m_retries < maxRetries))
            return;
        if (!changed)
            ++m_retries;
        m_frame = frame;
        m_size = m_box->size();
        m_box->move(middle);
    }

    static constexpr int maxRetries = 4;
    QWidget *m_box;
    QMargins m_frame{-1, -1, -1, -1};
    QSize m_size;
    int m_retries = 0;
    QTimer m_settling;
    int m_ticks = 0;
};

// exec() makes the box application-modal.
bool showOnScreen(const BoxRecord &record)
{
    QMessageBox box(iconOf(record.kind), record.caption, record.text, QMessageBox::NoButton);
    addButtons(box, record.kind);
    if (!record.details.isEmpty())
        box.setDetailedText(record.details);
    new DesktopCentre(&box);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    const QMessageBox::StandardButton answer = box.standardButton(box.clickedButton());
    return answer == QMessageBox::Ok || answer == QMessageBox::Yes;
}

// No store keeps the database locked for other programs while a box waits
// for the user.
bool present(BoxKind kind, const QString &text, const QString &details = {})
{
    const UserWait wait;
    const BoxRecord record{kind, caption(), text, details, {}};
    if (answerer())
        return answerer()(record);
    return showOnScreen(record);
}

}  // namespace

void ShowMessage(const QString &text)
{
    present(BoxKind::Message, text);
}

bool ConfirmDelete()
{
    return present(BoxKind::Confirmation, UiTexts::confirmDelete);
}

bool ConfirmDiscard(const QString &reason)
{
    return present(BoxKind::Confirmation, UiTexts::discardUnstoredRow(reason));
}

int ChooseAmong(const QString &text, const QStringList &choices)
{
    const UserWait wait;
    BoxRecord record{BoxKind::Choice, caption(), text, {}, choices};
    const int last = int(choices.size()) - 1;
    if (answerer()) {
        const bool yes = answerer()(record);
        if (chooser())
            return qBound(0, chooser()(record), last);
        return yes ? 0 : last;
    }
    QMessageBox box(iconOf(record.kind), record.caption, record.text, QMessageBox::NoButton);
    QList<QAbstractButton *> buttons;
    for (const QString &choice : choices)
        buttons.append(box.addButton(choice, QMessageBox::ActionRole));
    box.setEscapeButton(buttons.last());
    box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    new DesktopCentre(&box);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    const int chosen = int(buttons.indexOf(box.clickedButton()));
    return chosen < 0 ? last : chosen;
}

void ShowErrorBox(const QString &text, const QString &details)
{
    present(BoxKind::Error, text, details);
}

QString ChooseFileToWrite(const QString &caption, const QString &suggestedPath, const QString &filter)
{
    const UserWait wait;
    if (fileChooser())
        return fileChooser()(suggestedPath);
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, suggestedPath, filter);
}

namespace MessageBoxes {

void setAnswerer(Answerer answerer)
{
    ::answerer() = std::move(answerer);
}

void setChooser(Chooser chooser)
{
    ::chooser() = std::move(chooser);
}

void setFileChooser(FileChooser chooser)
{
    ::fileChooser() = std::move(chooser);
}

}  // namespace MessageBoxes
