#pragma once

// A test scene holding the chat list, shown in a window of its own over a
// view model, and the parts of the list its tests read.
#include "chat/ChatScrollController.h"
#include "chat/ChatViewModel.h"
#include "ui/IconProvider.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <memory>

// The scene file (under this folder) in a 560 × 600 view; errors are
// warnings, and a scene that failed has no root object.
inline std::unique_ptr<QQuickView> chatListWindow(const QString& scene, ChatViewModel* vm)
{
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view->engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
    view->setInitialProperties({ { QStringLiteral("viewModel"), QVariant::fromValue(vm) } });
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(560, 600);
    view->setSource(QUrl::fromLocalFile(QStringLiteral(ZELK_TEST_SOURCE_DIR "/") + scene));
    for (const auto& e : view->errors())
        qWarning() << e.toString();
    return view;
}

inline QQuickItem* chatListIn(const QQuickView& view)
{
    return view.rootObject()->findChild<QQuickItem*>(QStringLiteral("chatList"));
}

inline ChatScrollController* scrollControllerIn(const QQuickView& view)
{
    return view.rootObject()
        ->findChild<QQuickItem*>(QStringLiteral("messageList"))
        ->property("controller")
        .value<ChatScrollController*>();
}

// The list's row for an index, when it has one; an item kept in the pool
// for reuse is none.
inline QQuickItem* chatRowAt(QQuickItem* list, int index)
{
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    return item;
}
