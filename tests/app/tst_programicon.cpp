// The program's icon: the theme's where one is installed, the built-in
// picture where none is, and a picture in either case (the SVG engine there).
#include "ProgramIcon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QImage drawn(const QIcon &icon)
{
    return icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_ARGB32);
}

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

class ProgramIconTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_icons.isValid()); }

    void builtInWhereNoneIsInstalled()
    {
        QIcon::setThemeSearchPaths({m_icons.path() + QStringLiteral("/none")});
        const QImage image = drawn(programIcon());
        QVERIFY2(!image.isNull(), "the icon draws nothing: is the toolkit's SVG icon engine installed?");
        QCOMPARE(image, drawn(QIcon(QStringLiteral(":/icons/org.orderdesk.orderdesk.svg"))));
        // The picture's rounded square, not an empty one.
        QCOMPARE(QColor(image.pixel(5, 24)), QColor(0x2a, 0x6d, 0xb0));
    }

    // An icon theme of the desktop that holds none inherits the installed one.
    void installedOneFromTheTheme()
    {
        const QString root = m_icons.path() + QStringLiteral("/installed");
        write(root + QStringLiteral("/hicolor/index.theme"),
              "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n"
              "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        write(root + QStringLiteral("/hicolor/scalable/apps/org.orderdesk.orderdesk.svg"),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\">"
              "<rect width=\"128\" height=\"128\" fill=\"#ff0000\"/></svg>");
        write(root + QStringLiteral("/desktop/index.theme"),
              "[Icon Theme]\nName=Desktop\nInherits=hicolor\nDirectories=apps\n\n[apps]\nSize=48\n");
        QIcon::setThemeSearchPaths({root});
        QIcon::setThemeName(QStringLiteral("desktop"));
        const QImage image = drawn(programIcon());
        QVERIFY(!image.isNull());
        QCOMPARE(QColor(image.pixel(24, 24)), QColor(Qt::red));
    }

private:
    QTemporaryDir m_icons;
};

QTEST_MAIN(ProgramIconTest)
#include "tst_programicon.moc"
