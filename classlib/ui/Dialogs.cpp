#include "Dialogs.h"

#include "Application.h"
#include "Connection.h"
#include "UiTexts.h"

#include <QPushButton>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace {

MessageBoxes::Answerer &answerer()
{
    static MessageBoxes::Answerer current;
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

// Without a parent the box is centred on the screen; exec() makes it
// application-modal.
bool showOnScreen(const BoxRecord &record)
{
    QMessageBox box(iconOf(record.kind), record.caption, record.text, QMessageBox::NoButton);
    addButtons(box, record.kind);
    if (!record.details.isEmpty())
        box.setDetailedText(record.details);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    const QMessageBox::StandardButton answer = box.standardButton(box.clickedButton());
    return answer == QMessageBox::Ok || answer == QMessageBox::Yes;
}

// No store keeps the database locked for other programs while a box waits
// for the user.
bool present(BoxKind kind, const QString &text, const QString &details = {})
{
    TADOConnection::releaseWaitingStores();
    const BoxRecord record{kind, caption(), text, details};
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

void ShowErrorBox(const QString &text, const QString &details)
{
    present(BoxKind::Error, text, details);
}

namespace MessageBoxes {

void setAnswerer(Answerer answerer)
{
    ::answerer() = std::move(answerer);
}

}  // namespace MessageBoxes
