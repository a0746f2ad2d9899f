#include "Application.h"

#include "ChangedRow.h"
#include "DataSet.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "Form.h"
#include "UiTexts.h"

#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>

TApplication *Application = nullptr;

namespace {

void showError(const std::exception &error);

// What goes wrong while the clerk chooses is told as any error is.
void offerChoiceOnChangedRow(TDataSet &dataSet)
{
    try {
        resolveChangedRow(dataSet);
    } catch (const std::exception &error) {
        showError(error);
    } catch (...) {
        ShowErrorBox(UiTexts::unknownError);
    }
}

// The silent abort shows nothing; a row changed meanwhile offers the ways
// on; every other error shows its message.
void showError(const std::exception &error)
{
    if (dynamic_cast<const EAbort *>(&error))
        return;
    if (const auto *changed = dynamic_cast<const ERowChangedMeanwhile *>(&error); changed && changed->dataSet())
        return offerChoiceOnChangedRow(*changed->dataSet());
    if (const auto *ours = dynamic_cast<const EError *>(&error))
        ShowErrorBox(ours->message(), ours->details());
    else
        ShowErrorBox(QString::fromLocal8Bit(error.what()));
}

// While the toolkit connects to the display, its messages are held back:
// without a display it would print several lines and abort; the clerk gets
// one line and exit code 1 instead. With a display they pass on unchanged.
class DisplayConnection
{
public:
    DisplayConnection() : m_previous(qInstallMessageHandler(&DisplayConnection::hold)) {}
    ~DisplayConnection()
    {
        qInstallMessageHandler(m_previous);
        for (const Held &message : std::as_const(s_held))
            m_previous(message.type, QMessageLogContext(nullptr, 0, nullptr, message.category.constData()), message.text);
        s_held.clear();
    }

private:
    struct Held
    {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    static void hold(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type != QtFatalMsg) {
            s_held.append({type, QByteArray(context.category), text});
            return;
        }
        std::fputs(qPrintable(UiTexts::noDisplay + u'\n'), stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }

    QtMessageHandler m_previous;
    static inline QList<Held> s_held;
};

}  // namespace

TApplication::TApplication(int &argc, char **argv)
{
    // Blocks of a few megabytes and more are mapped on their own, so that
    // one that grows (a grid's header keeps a section a row) is remapped
    // instead of copied: rows streaming into a grid never wait for a copy of
    // what it holds.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    if (!QApplication::instance()) {
        DisplayConnection connecting;
        m_qt = new QApplication(argc, argv);
    }
    loadToolkitTranslations();
    QAccessible::installFactory(&TForm::accessibleInterface);
    // Hidden windows outlive the main one; only its close ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    Application = this;
    setBackgroundErrorHandler([](const std::exception &error) { showError(error); });
}

TApplication::~TApplication()
{
    DestroyForms();
    setBackgroundErrorHandler({});
    delete m_toolkitTexts;
    if (Application == this)
        Application = nullptr;
    delete m_qt;
}

void TApplication::Initialize() {}

// The toolkit's own words (a text field's menu, standard buttons) in the
// program's language, whatever the system's.
void TApplication::loadToolkitTranslations()
{
    m_toolkitTexts = new QTranslator;
    if (m_toolkitTexts->load(QStringLiteral("qtbase_zh_TW"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(m_toolkitTexts);
}

int TApplication::Run()
{
    TForm *main = MainForm();
    if (!main)
        return 0;
    main->show();
    m_running = true;
    QApplication::exec();
    m_running = false;
    return 0;
}

void TApplication::DestroyForms()
{
    while (!m_forms.isEmpty())
        delete m_forms.takeLast();
}

// The program sets none, so the executable's name stands.
QString TApplication::Title() const
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

TForm *TApplication::findForm(const QString &name) const
{
    for (TForm *form : m_forms)
        if (form->Name() == name)
            return form;
    return nullptr;
}

void TApplication::HandleException(const std::exception &error)
{
    showError(error);
}

void TApplication::HandleCurrentException() noexcept
{
    try {
        throw;
    } catch (const std::exception &error) {
        showError(error);
    } catch (...) {
        ShowErrorBox(UiTexts::unknownError);
    }
}

TApplication *TApplication::instance()
{
    return Application;
}

void TApplication::formClosed(TForm *form)
{
    if (m_running && form == MainForm())
        QCoreApplication::exit(0);
}

// Every window gets its native window when created, shown or not, so a
// hidden one exists for the window system too.
void TApplication::adopt(TForm *form)
{
    form->winId();
    m_forms.append(form);
}
