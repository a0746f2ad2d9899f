/*
 * Checks the application object, its windows and its message boxes, partly with real windows on a
 * real screen. Calls that block in an event loop of their own, such as a modal window or box, are
 * driven by zero-delay timers queued beforehand: the timer fires inside the nested loop, notes
 * what is on screen and closes it, after which the test compares the notes. Tests that only care
 * which boxes were raised install a BoxRecorder instead. Windows made through Application are
 * shared state, so they are destroyed after each test.
 */
#include "Application.h"
#include "ChineseFont.h"
#include "Component.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "Form.h"
#include "UiTestSupport.h"
#include "UiTexts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <stdexcept>

namespace {

using Order = std::shared_ptr<QStringList>;

// The name is copied up front because the dying object can no longer be asked for it. The list is
// shared, so it lives as long as any connection that may still append to it.
void recordDestruction(QObject *object, const QString &name, const Order &order)
{
    QObject::connect(object, &QObject::destroyed, [order, name] { order->append(name); });
}

// The window the others refer to, with three components.
class FirstForm : public TForm
{
public:
    // The components are listed in creation order; the destruction test expects exactly the
    // reverse, and the reference test expects the first to be ADOConnection1.
    explicit FirstForm(QWidget *owner) : TForm(owner, QStringLiteral("Form1"))
    {
        for (const char *name : {"ADOConnection1", "ADOTable1", "ADOQuery1"})
            components.append(own(new TComponent(this, QLatin1String(name))));
    }
    QList<TComponent *> components;
};

// A window whose settings name a component of Form1.
class SecondForm : public TForm
{
public:
    // The reference is resolved inside the constructor, so Form1 has to exist already. If it does
    // not, resolveReference throws and no SecondForm comes into being.
    explicit SecondForm(QWidget *owner) : TForm(owner, QStringLiteral("Form2"))
    {
        connection = resolveReference(QStringLiteral("Form1.ADOConnection1"));
        table = own(new TComponent(this, QStringLiteral("ADOTable1")));
    }
    // Points at a component that Form1 owns, whereas table belongs to this window. Form2 therefore
    // has to go before Form1.
    QObject *connection;
    TComponent *table;
};

// Looks at the box on screen once the nested loop runs, then presses a button.
struct ShownBox
{
    // These defaults are what a test sees if no box ever came up. NoIcon is also the right answer
    // for a plain message, so the caption and modality are what tell the two cases apart.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    QList<QMessageBox::StandardButton> buttons;
    Qt::WindowModality modality = Qt::NonModal;
    QPoint centre;
};

// Call this before opening the box: the opening call blocks, and the queued timer can only run
// inside its loop. The caller's ShownBox is held by reference and must still exist then, and press
// must be a button the box really has.
void inspectNextBox(ShownBox &seen, QMessageBox::StandardButton press)
{
    QTimer::singleShot(0, [&seen, press] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.icon = box->icon();
        seen.caption = box->windowTitle();
        seen.text = box->text();
        for (QAbstractButton *button : box->buttons())
            seen.buttons.append(box->standardButton(button));
        seen.modality = box->windowModality();
        seen.centre = box->frameGeometry().center();
        // Clicking comes last, because it ends the box's loop and with it the chance to read
        // anything.
        box->button(press)->click();
    });
}

}  // namespace

class ApplicationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this after every test function and data row, also when a check failed and
    // returned early, so no window leaks into the next test's forms().
    void cleanup()
    {
        Application->DestroyForms();
    }

    void theTitleIsTheExecutablesName()
    {
        QCOMPARE(Application->Title(), QStringLiteral("tst_application"));
    }

    // Each row is a function that throws, the number of boxes expected and the text. The thrown
    // int has no message to show and gets the fixed text; Abort() is the one failure that must
    // stay silent.
    void uncaughtErrorsShowTheErrorBox_data()
    {
        QTest::addColumn<std::function<void()>>("failure");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<QString>("text");
        QTest::newRow("database error") << std::function<void()>([] { throw EDatabaseError(QStringLiteral("無法寫入")); }) << 1
                                        << QStringLiteral("無法寫入");
        QTest::newRow("conversion error") << std::function<void()>([] { throw EConvertError(QStringLiteral("不是數字")); }) << 1
                                          << QStringLiteral("不是數字");
        QTest::newRow("standard exception") << std::function<void()>([] { throw std::runtime_error("disk full"); }) << 1
                                            << QStringLiteral("disk full");
        QTest::newRow("anything else") << std::function<void()>([] { throw 42; }) << 1 << UiTexts::unknownError;
        QTest::newRow("silent abort") << std::function<void()>([] { Abort(); }) << 0 << QString();
    }

    // The recorder keeps a box from blocking the test. guarded must swallow the exception, or it
    // would leave the test function, and after shows that nothing behind the failure ran.
    void uncaughtErrorsShowTheErrorBox()
    {
        QFETCH(std::function<void()>, failure);
        QFETCH(int, boxes);
        QFETCH(QString, text);
        BoxRecorder recorder;
        bool after = false;
        TApplication::guarded([&] {
            failure();
            after = true;
        });
        QVERIFY(!after);
        QCOMPARE(recorder.boxes.size(), boxes);
        // Without a box, boxes[0] would be out of range.
        if (boxes == 0)
            return;
        QCOMPARE(recorder.boxes[0].kind, BoxKind::Error);
        QCOMPARE(recorder.boxes[0].text, text);
        QCOMPARE(recorder.boxes[0].caption, Application->Title());
    }

    void everyBoxGoesThroughTheAnswerer()
    {
        BoxRecorder recorder;
        // The message and error boxes take nothing from this queue, so the two ConfirmDelete()
        // calls get false and then true. The log ends up as message, confirmation, confirmation,
        // error, at indexes 0 to 3.
        recorder.confirmations = {false, true};
        ShowMessage(QStringLiteral("你好"));
        QVERIFY(!ConfirmDelete());
        QVERIFY(ConfirmDelete());
        ShowErrorBox(QStringLiteral("錯誤"));

        QCOMPARE(recorder.boxes.size(), 4);
        QCOMPARE(recorder.boxes[0].kind, BoxKind::Message);
        QCOMPARE(recorder.boxes[0].text, QStringLiteral("你好"));
        QCOMPARE(recorder.boxes[1].kind, BoxKind::Confirmation);
        QCOMPARE(recorder.boxes[1].text, QStringLiteral("刪除這筆記錄？"));
        QCOMPARE(recorder.boxes[3].kind, BoxKind::Error);
        for (const BoxRecord &box : recorder.boxes)
            QCOMPARE(box.caption, Application->Title());
    }

    void realBoxesLookTheirPart_data()
    {
        // The enum is cast to int in each row because the streamed type must match the column's.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QMessageBox::StandardButton>("press");
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::addColumn<QList<QMessageBox::StandardButton>>("buttons");
        QTest::addColumn<bool>("answer");
        const QList<QMessageBox::StandardButton> ok{QMessageBox::Ok};
        const QList<QMessageBox::StandardButton> yesNo{QMessageBox::Yes, QMessageBox::No};
        QTest::newRow("message") << int(BoxKind::Message) << QMessageBox::Ok << QMessageBox::NoIcon << ok << true;
        QTest::newRow("confirmation, yes") << int(BoxKind::Confirmation) << QMessageBox::Yes << QMessageBox::Question << yesNo << true;
        QTest::newRow("confirmation, no") << int(BoxKind::Confirmation) << QMessageBox::No << QMessageBox::Question << yesNo << false;
        QTest::newRow("error") << int(BoxKind::Error) << QMessageBox::Ok << QMessageBox::Critical << ok << true;
    }

    // No recorder is installed here, so the boxes really open and inspectNextBox has to press a
    // button for the call to return.
    void realBoxesLookTheirPart()
    {
        QFETCH(int, kind);
        QFETCH(QMessageBox::StandardButton, press);
        QFETCH(QMessageBox::Icon, icon);
        QFETCH(QList<QMessageBox::StandardButton>, buttons);
        QFETCH(bool, answer);
        ShownBox seen;
        inspectNextBox(seen, press);
        // Only ConfirmDelete() hands back an answer; for the other kinds this initial true is what
        // meets the row's expected true.
        bool answered = true;
        switch (BoxKind(kind)) {
        case BoxKind::Message: ShowMessage(QStringLiteral("訊息")); break;
        case BoxKind::Confirmation: answered = ConfirmDelete(); break;
        case BoxKind::Error: ShowErrorBox(QStringLiteral("訊息")); break;
        case BoxKind::Choice: break;  // its buttons are its own, see the grid tools' tests
        }

        QCOMPARE(answered, answer);
        QCOMPARE(seen.icon, icon);
        QCOMPARE(seen.caption, Application->Title());
        QCOMPARE(seen.text, BoxKind(kind) == BoxKind::Confirmation ? UiTexts::confirmDelete : QStringLiteral("訊息"));
        // Both lists are sorted because only the set of buttons matters, not the order in which
        // the box reports them.
        std::sort(seen.buttons.begin(), seen.buttons.end());
        std::sort(buttons.begin(), buttons.end());
        QCOMPARE(seen.buttons, buttons);
        QCOMPARE(seen.modality, Qt::ApplicationModal);
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // The distance is horizontal plus vertical: 2 pixels across and 2 down still pass, 3 and 2
        // do not.
        QVERIFY2((seen.centre - screenCentre).manhattanLength() <= 4, "the box is centred on the screen");
    }

    // A choice on screen: one button a way on, in their order, the first
    // the default, Esc the last; the index of the one pressed comes back.
    void aRealChoiceBoxOffersItsButtonsAndEscIsTheLast_data()
    {
        // The rows tell index from position: pressing index 1 of three returns 1, while Esc
        // returns 2, the index of the last button.
        QTest::addColumn<int>("press");  // -1 for Esc
        QTest::addColumn<int>("chosen");
        QTest::newRow("the second button") << 1 << 1;
        QTest::newRow("Esc") << -1 << 2;
    }

    void aRealChoiceBoxOffersItsButtonsAndEscIsTheLast()
    {
        QFETCH(int, press);
        QFETCH(int, chosen);
        QStringList seen;
        Qt::WindowModality modality = Qt::NonModal;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            modality = box->windowModality();
            for (QAbstractButton *button : box->buttons())
                seen.append(button->text());
            // A QCOMPARE in here would return only from the lambda and leave the box open. An
            // extra entry in seen makes the later list comparison fail instead, with a readable
            // reason.
            if (box->defaultButton() != box->buttons().first())
                seen.append(QStringLiteral("(the first is not the default)"));
            if (press < 0)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->buttons().at(press)->click();
        });
        const int answer = ChooseAmong(QStringLiteral("要怎麼做？"), {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")});
        QCOMPARE(answer, chosen);
        QCOMPARE(seen, (QStringList{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")}));
        QCOMPARE(modality, Qt::ApplicationModal);
    }

    // Two timers are nested. The outer one fires in Run()'s loop, queues the inner one and then
    // blocks in ShowModal(); the inner one fires in that modal loop and closes the second window.
    // ShowModal() then returns, and closing the first window ends Run().
    void runEndsWhenTheMainWindowClosesThoughOthersExist()
    {
        FirstForm *first = nullptr;
        SecondForm *second = nullptr;
        Application->CreateForm(first);
        Application->CreateForm(second);
        int modalResult = mrNone;
        bool secondWasShown = false;
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [&] {
                secondWasShown = second->isVisible();
                second->close();
            });
            modalResult = second->ShowModal();
            first->close();
        });

        QCOMPARE(Application->Run(), 0);
        QVERIFY(secondWasShown);
        QCOMPARE(modalResult, mrCancel);
        QVERIFY(!first->isVisible());
        // Closing only hides: both windows still exist, in the order of their creation.
        QCOMPARE(Application->forms(), (QList<TForm *>{first, second}));
    }

    void showModalReturnsWhenTheWindowIsClosed()
    {
        TForm form(nullptr, QStringLiteral("Modal"));
        // The second round shows that a closed window can be shown modally again with its state
        // properly reset.
        for (int round = 0; round < 2; ++round) {
            bool modalWhileShown = false;
            QTimer::singleShot(0, [&] {
                modalWhileShown = form.isModalShowing() && form.isVisible() && QApplication::activeModalWidget() == &form;
                form.close();
            });
            QCOMPARE(form.ShowModal(), mrCancel);
            QVERIFY(modalWhileShown);
            QVERIFY(!form.isVisible());
            QVERIFY(!form.isModalShowing());
        }
        // A window already on screen without being modal must refuse ShowModal() with an EError.
        form.show();
        QVERIFY_THROWS_EXCEPTION(EError, form.ShowModal());
    }

    // Both windows have a component called ADOTable1, so the second window's is recorded with a
    // prefix. Names are read while the objects live; after DestroyForms() the pointers dangle and
    // only the recorded strings may be used.
    void windowsGoLastCreatedFirstAndComponentsInReverse()
    {
        FirstForm *first = nullptr;
        SecondForm *second = nullptr;
        Application->CreateForm(first);
        Application->CreateForm(second);
        const Order order = std::make_shared<QStringList>();
        recordDestruction(first, QStringLiteral("Form1"), order);
        recordDestruction(second, QStringLiteral("Form2"), order);
        for (TComponent *component : first->components)
            recordDestruction(component, component->Name(), order);
        recordDestruction(second->table, QStringLiteral("Form2.ADOTable1"), order);

        Application->DestroyForms();

        // Form2 goes first as the last created, each window's components go before the window
        // itself, and Form1's three go in reverse of their creation.
        QCOMPARE(*order, (QStringList{QStringLiteral("Form2.ADOTable1"), QStringLiteral("Form2"), QStringLiteral("ADOQuery1"),
                                      QStringLiteral("ADOTable1"), QStringLiteral("ADOConnection1"), QStringLiteral("Form1")}));
        QVERIFY(Application->forms().isEmpty());
    }

    // An empty second column means the reference resolves; otherwise it holds the part that the
    // error message has to mention, which is the window, the component or the whole malformed
    // reference.
    void referencesResolveAcrossWindows_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("named");
        QTest::newRow("found") << QStringLiteral("Form1.ADOConnection1") << QString();
        QTest::newRow("no such window") << QStringLiteral("Form9.ADOConnection1") << QStringLiteral("Form9");
        QTest::newRow("no such component") << QStringLiteral("Form1.ADOConnection9") << QStringLiteral("ADOConnection9");
        QTest::newRow("not window.component") << QStringLiteral("ADOConnection1") << QStringLiteral("ADOConnection1");
    }

    void referencesResolveAcrossWindows()
    {
        QFETCH(QString, reference);
        QFETCH(QString, named);
        FirstForm *first = nullptr;
        Application->CreateForm(first);
        if (named.isEmpty()) {
            QCOMPARE(TForm::resolveReference(reference), first->components[0]);
            return;
        }
        // A plain try is used because the message is examined too, not just the exception's type.
        // QFAIL returns from the test without throwing, so the catch below does not take it for
        // the expected error.
        try {
            TForm::resolveReference(reference);
            QFAIL("resolved a reference to nothing");
        } catch (const EError &error) {
            QVERIFY2(error.message().contains(named), qPrintable(error.message()));
        }
    }

    // Form1 is deliberately absent, so SecondForm's constructor throws. CreateForm has to let the
    // error through, leave the caller's pointer null and keep no entry in forms().
    void aWindowReferringToAMissingOneIsNotCreated()
    {
        SecondForm *second = nullptr;
        QVERIFY_THROWS_EXCEPTION(EError, Application->CreateForm(second));
        QCOMPARE(second, nullptr);
        QVERIFY(Application->forms().isEmpty());
    }

    void theWindowsSettingsTakeEffectWhenShown()
    {
        TForm form(nullptr, QStringLiteral("Settings"));
        form.setCaption(QStringLiteral("Form1"));
        form.setOuterSize(696, 480);
        form.setPosition(TPosition::poDesktopCenter);
        form.setColor(clBtnFace);
        form.setFontSettings(QStringLiteral("MS Sans Serif"), -11);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
        // Polled, since the window system may apply the size some time after the window is
        // exposed. The size asked for includes the frame, hence frameGeometry().
        QTRY_COMPARE(form.frameGeometry().size(), QSize(696, 480));
        const QPoint desktopCentre = form.screen()->availableVirtualGeometry().center();
        QVERIFY2((form.frameGeometry().center() - desktopCentre).manhattanLength() <= 2, "centred on the desktop");
        QCOMPARE(form.palette().color(QPalette::Window), clBtnFace);
        // The font size of -11 has to come out as 11 pixels, and the family must cover Traditional
        // Chinese although the name asked for is MS Sans Serif.
        QCOMPARE(QFontInfo(form.font()).pixelSize(), 11);
        const QString family = QFontInfo(form.font()).family();
        QVERIFY2(QFontDatabase::writingSystems(family).contains(QFontDatabase::TraditionalChinese), qPrintable(family));
        QVERIFY(QFontMetrics(form.font()).inFontUcs4(U'訂'));
    }

    // A size larger than the screen's available area (a scale of 2 on a
    // small screen) shrinks to fit it, and the window is centred, never
    // placed off the screen; a window moved away meanwhile is put back.
    void aWindowTooLargeForTheScreenShrinksToFitAndIsCentred()
    {
        TForm form(nullptr, QStringLiteral("Large"));
        const QRect area = form.screen()->availableVirtualGeometry();
        // Only the width is too large. With an available area of 1280 by 720 the window asks for
        // 1580 by 360 and must end up 1280 by 360, the height untouched.
        form.setOuterSize(area.width() + 300, area.height() / 2);
        form.setPosition(TPosition::poDesktopCenter);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_COMPARE(form.frameGeometry().width(), area.width());
        QCOMPARE(form.frameGeometry().height(), area.height() / 2);
        QTRY_VERIFY(area.contains(form.frameGeometry()));
        QVERIFY2((form.frameGeometry().center() - area.center()).manhattanLength() <= 2, "centred on the desktop");

        // Puts the top left corner 40 pixels outside on both axes. The test does nothing further,
        // so the window has to come back by itself.
        form.move(area.topLeft() - QPoint(40, 40));
        QTRY_VERIFY(area.contains(form.frameGeometry()));
    }

    // Noto Sans CJK TC is what the set-up installs; fontconfig ranks it first
    // for zh-TW, where a first match by name took whatever came first.
    void theWindowFontIsTheSystemsTraditionalChineseChoice()
    {
        const QString family = traditionalChineseFamily();
        // A raw font is one physical font without fallback, so the check below cannot be satisfied
        // by glyphs borrowed from another family.
        const QRawFont raw = QRawFont::fromFont(QFont(family));
        for (const char32_t character : U"訂貨主檔訂單號碼")
            if (character)
                QVERIFY2(raw.supportsCharacter(character), qPrintable(family));
        // Which family is chosen is only pinned down where this one is installed; elsewhere the
        // glyph check above has to do.
        if (QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK TC")))
            QCOMPARE(family, QStringLiteral("Noto Sans CJK TC"));

        TForm form(nullptr, QStringLiteral("Font"));
        form.setFontSettings(QStringLiteral("MS Sans Serif"), -11);
        QCOMPARE(QFontInfo(form.font()).family(), family);
    }

    // A text field's menu and the standard buttons speak Chinese.
    void theToolkitsOwnTextsAreTraditionalChinese()
    {
        QLineEdit field;
        field.setText(QStringLiteral("x"));
        // The caller owns a menu made this way, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList entries;
        for (const QAction *action : menu->actions())
            if (!action->isSeparator())
                entries.append(action->text());
        // The loop below would pass without checking anything if the menu had no entries.
        QVERIFY(!entries.isEmpty());
        for (const QString &entry : std::as_const(entries)) {
            // One Han character is enough, as an entry may also carry Latin letters such as a
            // shortcut.
            const bool hasChinese = std::any_of(entry.begin(), entry.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
            QVERIFY2(hasChinese, qPrintable(entries.join(u'|')));
        }
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    }

    // The bottom control takes its fixed 25 pixels first and the client gets the rest: in 400 by
    // 300 the bottom starts at 300 - 25 = 275, and after shrinking to 300 by 200 at 175. resize()
    // sets the inner size, so the frame does not enter into these numbers.
    void controlsFillTheWindowByTheirAlign()
    {
        TForm form(nullptr, QStringLiteral("Aligned"));
        auto *client = new QWidget(&form);
        TForm::alignControl(client, TAlign::alClient);
        auto *bottom = new QWidget(&form);
        TForm::alignControl(bottom, TAlign::alBottom);
        bottom->setFixedHeight(25);
        form.resize(400, 300);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QTRY_COMPARE(bottom->geometry(), QRect(0, 275, 400, 25));
        QCOMPARE(client->geometry(), QRect(0, 0, 400, 275));
        form.resize(300, 200);
        QTRY_COMPARE(bottom->geometry(), QRect(0, 175, 300, 25));
        QCOMPARE(client->geometry(), QRect(0, 0, 300, 175));
    }
};

// Expands to main(), where the application object is built before the test object and outlives it.
// The moc output is included below because the Q_OBJECT class is declared in a source file rather
// than a header.
ORDERDESK_UI_TEST_MAIN(ApplicationTest)
#include "tst_application.moc"
