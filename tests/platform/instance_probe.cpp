// Launches as the client would: hand over to a running instance or become it.
// Usage: zelk_instance_probe <socket path> [url...]
#include "platform/DeepLink.h"
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() < 2)
        return 64;
    SingleInstance instance(args.takeAt(1));
    switch (instance.start(DeepLinkInbox::urlsFromArguments(args), qEnvironmentVariable("XDG_ACTIVATION_TOKEN"))) {
    case SingleInstance::Role::handedOff:
        QTextStream(stdout) << "handed off" << Qt::endl;
        return 0;
    case SingleInstance::Role::primary:
        QTextStream(stdout) << "primary" << Qt::endl;
        return 3;
    case SingleInstance::Role::failed:
        break;
    }
    return 2;
}
