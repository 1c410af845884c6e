/*
 * Registers the chat module's QML types and gives an importing engine its local thumbnail image
 * provider.
 */
#include "chat/LocalThumbnailProvider.h"

#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>

extern void qml_register_types_Zelk_Chat();

// Zelk.Chat's plugin: its types, and the local thumbnails for every engine
// that imports it.
class Zelk_ChatPlugin final : public QQmlEngineExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlEngineExtensionInterface_iid)

public:
    Zelk_ChatPlugin(QObject* parent = nullptr)
        : QQmlEngineExtensionPlugin(parent)
    {
        // The volatile read keeps this reference to the registration function in the binary, so
        // the linker can't drop it as unused.
        volatile auto registration = &qml_register_types_Zelk_Chat;
        Q_UNUSED(registration)
    }

    void initializeEngine(QQmlEngine* engine, const char* uri) override
    {
        // An engine that already has the provider keeps it; a new one passes into the engine's
        // ownership.
        Q_UNUSED(uri)
        if (!engine->imageProvider(LocalThumbnailProvider::kName))
            engine->addImageProvider(LocalThumbnailProvider::kName, new LocalThumbnailProvider);
    }
};

#include "ChatPlugin.moc"
