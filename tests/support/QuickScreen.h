#pragma once

#include "Slowdown.h"

#include "platform/VirtualClock.h"
#include "shell/screens/SignInViewModel.h"
#include "ui/IconProvider.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <memory>

// One QML file alone in a shown window, as the application's engine would
// load it; null, with the errors logged, when it does not load.
inline std::unique_ptr<QQuickView> showQuickScreen(const QUrl& file, const QVariantMap& properties = {},
                                                   QSize size = QSize(1200, 800), QColor background = Qt::white)
{
    auto view = std::make_unique<QQuickView>();
    view->setColor(background);
    // Qt 6.4 does not look there by itself.
    view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view->engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties(properties);
    view->resize(size);
    view->setSource(file);
    for (const QQmlError& error : view->errors())
        qWarning() << error.toString();
    if (!view->rootObject())
        return nullptr;
    view->show();
    return QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown) ? std::move(view) : nullptr;
}

// The item of that object name at or below `root`, through Loaders and
// Repeaters too (their items are no QObject children of their host).
inline QQuickItem* findQuickItem(QQuickItem* root, const QString& name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findQuickItem(child, name))
            return found;
    }
    return nullptr;
}

// Lets every poll of a sent link come back empty until the model stops
// waiting; false if it does not within the polls it allows.
inline bool runOutPolls(SignInViewModel& vm, VirtualClock& clock)
{
    for (int i = 0; i <= SignInViewModel::kMaxPollAttempts && vm.isPolling(); ++i) {
        if (!QTest::qWaitFor([&] { return clock.pendingCount() == 1 || !vm.isPolling(); }, 3000 * kSlowdown))
            return false;
        if (vm.isPolling())
            clock.advance(SignInViewModel::kPollIntervalMs);
    }
    return QTest::qWaitFor([&] { return vm.hasGivenUp() && !vm.isLoading(); }, 3000 * kSlowdown);
}
