// The start-up benchmark's anchor: the least a Qt Widgets program of this
// build does to map one window (of the size given as two arguments).
#include <QApplication>
#include <QWidget>

#include <cstdlib>

int main(int argc, char **argv) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Anchor");
    window.resize(argc > 2 ? std::atoi(argv[1]) : 545, argc > 2 ? std::atoi(argv[2]) : 400);
    window.show();
    return app.exec();
}
