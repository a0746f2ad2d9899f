#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <vector>

class TComponent;

enum class TPosition { poDesigned, poDefault, poScreenCenter, poDesktopCenter, poMainFormCenter };
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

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
    void setPosition(TPosition position) { m_position = position; }
    void setColor(const QColor &color);
    void setFontSettings(const QString &family, int height);  // height < 0: pixels of character height
    // Adds a component to the list destroyed in reverse order.
    template <typename C>
    C *own(C *component)
    {
        m_components.push_back(component);
        return component;
    }
    // Finds a component "Form.Component" across windows; throws EError where none.
    static QObject *resolveReference(const QString &reference);

    // Shows the window modally and returns when it is closed.
    int ShowModal();
    bool isModalShowing() const { return m_modalLoop != nullptr; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void placeOnScreen();

    TPosition m_position = TPosition::poDesigned;
    QSize m_outerSize;
    std::vector<QObject *> m_components;
    class QEventLoop *m_modalLoop = nullptr;
};
