// The floor the program is measured against: the least a Qt Widgets window
// of the same size with one line edit costs, built with the same flags.
#include <QApplication>
#include <QLineEdit>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.setFixedSize(327, 343);
    QLineEdit edit(&window);
    edit.setGeometry(8, 8, 311, 34);
    window.show();
    return app.exec();
}
