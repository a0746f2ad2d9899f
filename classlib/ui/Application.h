#pragma once

#include <QList>
#include <QString>
#include <exception>

class QApplication;
class QTranslator;
class TForm;

// The application object: owns the windows, the first created is the main
// window, and it is the last resort for errors that reach the event loop.
class TApplication
{
public:
    // Uses the QApplication already there (a test's), or makes its own.
    TApplication(int &argc, char **argv);
    ~TApplication();  // destroys the windows, the last created first

    void Initialize();
    template <typename Form>
    void CreateForm(Form *&reference)
    {
        reference = nullptr;
        Form *form = new Form(nullptr);
        adopt(form);
        reference = form;
    }
    int Run();  // shows the main window, dispatches until it closes; returns 0
    void DestroyForms();  // the last created first; the destructor does it too

    QString Title() const;
    TForm *MainForm() const { return m_forms.isEmpty() ? nullptr : m_forms.first(); }
    const QList<TForm *> &forms() const { return m_forms; }
    TForm *findForm(const QString &name) const;

    // The error box for an error, nothing for the silent abort.
    void HandleException(const std::exception &error);
    static void HandleCurrentException() noexcept;  // call from a catch block

    // Runs a call from the toolkit into our code: no exception leaves it.
    template <typename Call>
    static void guarded(Call &&call) noexcept
    {
        try {
            call();
        } catch (...) {
            HandleCurrentException();
        }
    }
    static TApplication *instance();

    // A window tells when it is closed (the main window's close ends Run)
    // and when it goes.
    void formClosed(TForm *form);
    void formDestroyed(TForm *form) { m_forms.removeOne(form); }

private:
    void adopt(TForm *form);

    void loadToolkitTranslations();

    QApplication *m_qt = nullptr;  // ours to delete; null where borrowed
    QTranslator *m_toolkitTexts = nullptr;
    QList<TForm *> m_forms;
    bool m_running = false;
};

extern TApplication *Application;
