// The toolkit's floor: the least a Qt program does to put a window on screen.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("BareWindow"));
    window.resize(696, 480);
    window.show();
    return application.exec();
}
