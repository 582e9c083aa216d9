// The program's entry point.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kalvenor"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Kalvenor"));
    window.resize(800, 600);
    window.show();
    return QApplication::exec();
}
