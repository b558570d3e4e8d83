// Vantelle's entry point. The application shell and its windows are not built yet.
#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantelle"));
    std::fprintf(stderr, "[Vantelle] The application window is not built yet; nothing to show.\n");
    return 1;
}
