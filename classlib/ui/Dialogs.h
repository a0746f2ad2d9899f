#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Every message box of the program goes through here, so tests can answer
// and record them. Nothing else calls QMessageBox.
enum class BoxKind { Message, Confirmation, Error, Choice };

struct BoxRecord
{
    BoxKind kind;
    QString caption;
    QString text;
    QString details;  // shown on request below the text; empty for none
    QStringList choices;  // the buttons of a choice, in their order
};

// The plain message: modal, no icon, one OK button, centred, the application's title as caption.
void ShowMessage(const QString &text);
// The standard confirmation before a delete; true for yes.
bool ConfirmDelete();
// Asked at the end of the program for a row that cannot be stored; true to discard it.
bool ConfirmDiscard(const QString &reason);
// The standard error box: error icon, the error's message, and its details
// (the engine's own words, the statement) behind a button where given.
void ShowErrorBox(const QString &text, const QString &details = {});

// A box of several ways on, one button each, the last also for Esc and the
// close box; returns the index of the one chosen. An answerer's true is the
// first, false the last.
int ChooseAmong(const QString &text, const QStringList &choices);

// The desktop's file dialog for a file to write, which asks before it
// replaces one; empty where the clerk cancelled.
QString ChooseFileToWrite(const QString &caption, const QString &suggestedPath, const QString &filter);

namespace MessageBoxes {
// A test installs an answerer: it gets each box instead of the screen and
// returns true for yes/OK. Pass nullptr to show real boxes again.
using Answerer = std::function<bool(const BoxRecord &)>;
void setAnswerer(Answerer answerer);
// A test answers the file dialog: it gets the suggested path and returns
// the chosen one. Pass nullptr to show the dialog again.
// A test picks the button of a choice box; the box is recorded by the
// answerer all the same. Pass nullptr to go back to the answerer's yes/no.
using Chooser = std::function<int(const BoxRecord &)>;
void setChooser(Chooser chooser);
using FileChooser = std::function<QString(const QString &suggestedPath)>;
void setFileChooser(FileChooser chooser);
}
