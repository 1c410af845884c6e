// The agent screen in a real window, over an in-process development server,
// signed in as Ada with Acme active: for trying the screen by hand (or by
// xdotool) before the main window hosts it. Not a test.
#include "RecapFixture.h"

#include "model/Log.h"
#include "session/AppEvents.h"
#include "ui/IconProvider.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zelk_RecapPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    RecapFixture fixture;
    fixture.harness.server.state().recaps.chatDelayMs = 1000;
    QObject::connect(&AppEvents::shared(), &AppEvents::navigateToConversation, &app, [](const QString& id) {
        Log::line(QStringLiteral("[RecapWindow] navigateToConversation ") + id);
    });

    QQuickView view;
    view.setTitle(QStringLiteral("Zelk agent screen"));
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setInitialProperties({ { "appState", QVariant::fromValue(static_cast<QObject*>(fixture.state.get())) } });
    view.resize(760, 900);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Recap/RecapView.qml")));
    if (!view.rootObject())
        return 1;
    view.show();
    // Virtual time moves with real time, so the briefing retry runs.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&fixture] { fixture.clock.advance(100); });
    tick.start(100);
    return app.exec();
}
