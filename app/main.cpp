/*
 * Sets up the application object, creates both forms and enters the event loop. An exception while
 * the forms are being created is reported and ends the program with code 1.
 */
#include "Application.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "ProgramIcon.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>

int main(int argc, char **argv)
{
    TApplication application(argc, argv);
    QApplication::setWindowIcon(programIcon());
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->CreateForm(Form2);
    } catch (const std::exception &error) {
        Application->HandleException(error);
        return 1;
    }
    return Application->Run();
}
