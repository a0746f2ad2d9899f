// The program's two windows, deleting orders through the navigator's delete
// button until it is killed: first row of the orders window, confirmed, again
// and again. Every box is answered at once and printed, flushed, so whoever
// kills it knows what the clerk had been told: "R" once the windows are up,
// "D order count" for each count message, "E text" for an error box.
//
// The database is where the program looks for it, under XDG_DATA_HOME.

#include "ADODataSets.h"
#include "Application.h"
#include "DataSet.h"
#include "Dialogs.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowDriver.h"

#include <QRegularExpression>
#include <cstdio>

namespace {

bool answer(const BoxRecord &box)
{
    if (box.kind == BoxKind::Message) {
        static const QRegularExpression count(QStringLiteral("(\\d+)"));
        std::printf("D %d %s\n", SavedOrderNo, qPrintable(count.match(box.text).captured(1)));
    } else if (box.kind == BoxKind::Error) {
        std::printf("E %s\n", qPrintable(QString(box.text).replace(u'\n', u' ')));
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    TApplication application(argc, argv);
    Application->Initialize();
    MessageBoxes::setAnswerer(answer);
    WindowDriver::startProgram();
    std::printf("R\n");
    std::fflush(stdout);
    while (!Form1->ADOTable1->IsEmpty())
        WindowDriver::press(Form1->DBNavigator1, TNavigateBtn::nbDelete);
    std::printf("empty\n");
    return 0;
}
