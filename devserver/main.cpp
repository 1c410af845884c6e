#include "DevServer.h"

#include "api/AppConfig.h"
#include "model/Log.h"

#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelk-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Zelk local development server (in memory, loopback only)"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1."),
                                        QStringLiteral("port"), QString::number(AppConfig::kDevelopmentPort));
    const QCommandLineOption controlOption(QStringLiteral("test-control"),
                                           QStringLiteral("Enable the /__test/ control routes."));
    parser.addOption(portOption);
    parser.addOption(controlOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        Log::line(QStringLiteral("[DevServer] Not a port: ") + parser.value(portOption));
        return 2;
    }

    devserver::DevServer server({ parser.isSet(controlOption), true, true });
    if (server.listen(quint16(port)) == 0) {
        Log::line(QStringLiteral("[DevServer] Cannot listen on 127.0.0.1:%1").arg(port));
        return 1;
    }
    Log::line(QStringLiteral("[DevServer] Listening on ") + server.baseUrl().toString());
    return app.exec();
}
