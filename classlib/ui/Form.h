#pragma once

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

class TComponent;
class AlignLayout;

enum class TPosition { poDesigned, poDefault, poScreenCenter, poDesktopCenter, poMainFormCenter };
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// What ShowModal returns; the close box gives mrCancel.
inline constexpr int mrNone = 0;
inline constexpr int mrCancel = 2;

// The platform's button-face grey.
inline const QColor clBtnFace = QColor(0xF0, 0xF0, 0xF0);

// A window: its stored settings are applied while it is constructed, its
// components are destroyed in reverse order of creation.
class TForm : public QWidget
{
    Q_OBJECT
public:
    explicit TForm(QWidget *owner, const QString &name);
    ~TForm() override;

    QString Name() const { return objectName(); }
    void setCaption(const QString &caption) { setWindowTitle(caption); }
    void setOuterSize(int width, int height);  // frame included
    QSize outerSize() const { return m_outerSize; }
    void setPosition(TPosition position) { m_position = position; }
    void setColor(const QColor &color);
    // Any family resolves: an absent one, and glyphs the family lacks, come
    // from the system's preferred sans-serif font for Traditional Chinese.
    void setFontSettings(const QString &family, int height);  // height < 0: pixels of character height
    // Adds a component to the list destroyed in reverse order.
    template <typename C>
    C *own(C *component)
    {
        m_components.push_back(component);
        return component;
    }
    // Places a control of this window by its Align setting.
    static void alignControl(QWidget *control, TAlign align);
    // Finds a component "Form.Component" across windows; throws EError where none.
    static QObject *resolveReference(const QString &reference);

    // Screen readers see a window as a window (a plain widget would be a
    // client area); for QAccessible::installFactory.
    static class QAccessibleInterface *accessibleInterface(const QString &className, QObject *object);

    // Shows the window modally and returns when it is closed (mrCancel).
    // Throws EError when the window is visible already.
    int ShowModal();
    bool isModalShowing() const { return m_modalLoop != nullptr; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void reopenDataSets();
    enum class Unstored { KeepOpen, AskToDiscard };
    // Posts every changed row of this window's datasets; false where one
    // stays unstored and the window must stay open.
    bool storeChangedRows(Unstored unstored);
    QMargins frameMargins() const;
    void applyOuterSize();
    void placeOnScreen();
    QRect placeOnScreenArea() const;
    void checkPlace();
    void followFrame();

    TPosition m_position = TPosition::poDesigned;
    QSize m_outerSize;
    QMargins m_appliedFrame;
    AlignLayout *m_layout;
    std::vector<QPointer<QObject>> m_components;
    class QEventLoop *m_modalLoop = nullptr;
    class QTimer *m_settling;
    static constexpr int maxPlaceChecks = 10;
    static constexpr int maxPlaceRetries = 4;
    int m_placeChecks = 0;
    int m_placeRetries = 0;
};
