// The smallest Qt Widgets program that shows something: the yardstick for Korvalo's idle memory.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Korvalo"));
    label.show();
    return app.exec();
}
