/*
 * Prints the application's name and version to standard output and returns 0 without starting an
 * event loop.
 */
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zelk"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELK_VERSION));
    QTextStream(stdout) << "[App] Zelk " << QCoreApplication::applicationVersion() << Qt::endl;
    return 0;
}
