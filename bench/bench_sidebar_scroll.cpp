// Scrolling the sidebar's list of 2,000 conversations in a real window, one
// step per frame from top to bottom and back, with the frame-to-frame times
// measured. Run under an X server (xvfb-run) for the default backend; set
// QT_QUICK_BACKEND=software for the other.
#include "sidebar/SidebarModel.h"
#include "ui/IconProvider.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

// Shows the sidebar's QML in a window, fills its model with generated conversations and lets the
// window's own frames drive the scroll. Each swapped frame records the time since the previous one
// and moves contentY, which calls for another frame. Reaching the bottom and then the top ends the
// event loop, and only then are the times sorted and summarised.
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_SidebarPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_CallsPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_FeedbackPlugin)

namespace {

// Searches depth first through the visual children, which can differ from the QObject children,
// and returns the first match, the root included, or null when there is none.
QQuickItem* findNamed(QQuickItem* root, QStringView name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(280, 800);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Sidebar/SidebarView.qml")));
    // A qrc source loads synchronously, so a missing root object here means that the load failed.
    if (!view.rootObject()) {
        std::fprintf(stderr, "the sidebar did not load\n");
        return 1;
    }
    view.show();

    const QDateTime base = QDateTime::currentDateTimeUtc();
    QList<ConversationPtr> list;
    for (int i = 0; i < 2000; ++i) {
        Conversation::Fields f;
        // Padding to five digits makes the ids sort as text in numeric order: 42 becomes c00042.
        f.id = QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0'));
        f.type = std::array { ChannelType::dm, ChannelType::group, ChannelType::publicChannel }[i % 3];
        f.name = QStringLiteral("Conversation %1").arg(i);
        User other;
        other.id = QStringLiteral("u%1").arg(i);
        other.email = other.id + QStringLiteral("@zelk.test");
        other.name = QStringLiteral("Person %1").arg(i);
        other.avatarGradient = QStringLiteral("ocean");
        f.otherUser = other;
        Message m;
        m.id = QStringLiteral("m%1").arg(i);
        m.content = QStringLiteral("The latest message of conversation %1").arg(i);
        f.lastMessage = m;
        f.unreadCount = i % 5;
        // Each conversation is a minute older than the one before, so the list is built newest
        // first; the last is 119,940 seconds before the base.
        f.updatedAt = base.addSecs(-i * 60);
        list.append(Conversation::create(std::move(f)));
    }
    auto* model = view.rootObject()->property("model").value<SidebarModel*>();
    model->recomputeSectionsFrom(list);
    auto* flick = findNamed(view.rootObject(), u"sidebarList");

    QList<double> frames;
    QElapsedTimer clock;
    // A negative value means no frame has been seen yet, so the first swap sets the starting point
    // and adds no interval.
    qint64 last = -1;
    qreal direction = 24; // points per frame
    int passes = 0;
    // With the view as context object, the handler runs on the GUI thread even when a render
    // thread emits the signal, so it may change item properties.
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            frames.append((now - last) / 1e6);
        last = now;
        // The furthest contentY can go is the content's height less the visible height.
        const qreal height = flick->property("contentHeight").toReal() - flick->height();
        qreal y = flick->property("contentY").toReal() + direction;
        if (y >= height || y <= 0) {
            // The position is held at the end it passed, and the next step leads away from it, so
            // one arrival counts as one pass.
            y = std::clamp(y, qreal(0), height);
            direction = -direction;
            ++passes;
        }
        flick->setProperty("contentY", y);
        if (passes >= 2)
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    QTimer::singleShot(500, &view, [&] {
        clock.start();
        flick->setProperty("contentY", 1);
    });
    app.exec();

    std::sort(frames.begin(), frames.end());
    // Needs sorted frames. The index is rounded down: with 100 frames, 0.5 picks index 49 and 0.95
    // picks index 94.
    const auto at = [&](double q) { return frames.isEmpty() ? 0.0 : frames[qsizetype(q * (frames.size() - 1))]; };
    const qsizetype over = std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16.7; });
    std::printf("%lld frames scrolling 2,000 rows down and up (%s): median %.2f ms, 95th %.2f ms, max %.2f ms, "
                "%.1f %% over 16.7 ms\n",
                static_cast<long long>(frames.size()),
                qPrintable(QQuickWindow::sceneGraphBackend().isEmpty() ? QStringLiteral("default")
                                                                       : QQuickWindow::sceneGraphBackend()),
                at(0.5), at(0.95), frames.isEmpty() ? 0.0 : frames.last(),
                frames.isEmpty() ? 0.0 : 100.0 * over / frames.size());
    return 0;
}
