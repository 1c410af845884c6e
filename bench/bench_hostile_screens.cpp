// Three screens against a server that sends far more than they can show:
// What's New after 4,000 releases, the agent inbox with 3,000 mentions of
// 8,000 characters, and 12 custom emoji of 12,000 x 12,000 (and 12 of
// 4,000 x 4,000) pictures. Each against the same screen with an ordinary
// reply: the process's memory after the first frame, the screen kept.
// Software backend unless ZELK_SHOTS_RHI is set.
#include "BenchWindow.h"
#include "HeldInbox.h"
#include "support/ApiHarness.h"

#include "api/ReleaseNotesService.h"
#include "recap/RecapViewModel.h"
#include "session/EmojiImageCache.h"
#include "ui/IconProvider.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <malloc.h>

#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Zelk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_RecapPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace Qt::StringLiterals;
using bench::HeldInbox;
using devserver::HttpReply;

namespace {

double settledMiB()
{
    malloc_trim(0);
    return bench::residentMiB();
}

// What a run keeps until the end, so that its memory stays counted.
// The views last, so they go first: a view whose model went before it
// reads every binding of the model again, from null.
struct Kept {
    std::vector<std::unique_ptr<ApiHarness>> servers;
    std::vector<std::unique_ptr<EmojiImageCache>> caches;
    std::vector<std::unique_ptr<RecapViewModel>> models;
    std::vector<std::unique_ptr<QQuickView>> views;
};

// A view of `file` with `properties`, shown until its first frame.
QQuickView* showScreen(Kept& kept, const QString& file, const QVariantMap& properties)
{
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(u"qrc:/qt/qml"_s);
    view->engine()->addImageProvider(u"icon"_s, new IconProvider);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties(properties);
    view->resize(760, 900);
    bool swapped = false;
    // The view outlives this frame: the flag is let go with it.
    const QMetaObject::Connection first
        = QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [&swapped] { swapped = true; });
    view->setSource(QUrl(file));
    view->show();
    const bool shown = QTest::qWaitFor([&] { return swapped; }, 60000);
    QObject::disconnect(first);
    if (!shown)
        qFatal("no first frame of %s", qPrintable(file));
    QTest::qWait(200);
    kept.views.push_back(std::move(view));
    return kept.views.back().get();
}

void report(const char* screen, const char* label, double before)
{
    std::printf("%-10s %-8s RSS %+7.1f MiB after the first frame\n", screen, label, settledMiB() - before);
}

QJsonObject release(int i, int entries, int entryLength)
{
    QJsonArray features;
    for (int e = 0; e < entries; ++e)
        features.append(QString(entryLength, u'f'));
    return { { "version"_L1, u"1.%1.0"_s.arg(4000 - i) },
             { "date"_L1, u"2025-01-01"_s },
             { "sections"_L1,
               QJsonObject { { "features"_L1, features },
                             { "fixes"_L1, QJsonArray { u"A fix"_s } },
                             { "improvements"_L1, QJsonArray() } } } };
}

void whatsNew(Kept& kept, const char* label, int releases, int entries, int entryLength)
{
    auto harness = std::make_unique<ApiHarness>(std::chrono::milliseconds(60000));
    QTemporaryDir dir;
    ReleaseNotesService service(*harness->client, dir.filePath(u"settings.ini"_s));
    QJsonArray list;
    for (int i = 0; i < releases; ++i)
        list.append(release(i, entries, entryLength));
    const QByteArray body = QJsonDocument(QJsonObject { { "releases"_L1, list } }).toJson(QJsonDocument::Compact);
    list = QJsonArray();
    harness->script(u"/api/release-notes"_s, HttpReply::bytes(200, body, "application/json"));
    const double before = settledMiB();
    const auto fetched = runTask(service.fetchUnseenReleases());
    if (!fetched.ok() || !*fetched.value)
        qFatal("no releases");
    showScreen(kept, u"qrc:/qt/qml/Zelk/Shell/screens/WhatsNewView.qml"_s,
               { { u"releases"_s, releasesToVariant(**fetched.value) } });
    std::printf("(%d releases, %.1f MB of notes: %lld shown) ", releases, double(body.size()) / 1e6,
                qlonglong((*fetched.value)->size()));
    report("What's New", label, before);
    kept.servers.push_back(std::move(harness));
}

void inboxScreen(Kept& kept, std::vector<std::unique_ptr<HeldInbox>>& services, const char* label, int mentions,
                 int previewLength)
{
    QJsonArray list;
    for (int i = 0; i < mentions; ++i)
        list.append(QJsonObject { { "messageId"_L1, u"msg_%1"_s.arg(i) },
                                  { "conversationId"_L1, u"chn_%1"_s.arg(i % 40) },
                                  { "conversationName"_L1, u"general-%1"_s.arg(i % 40) },
                                  { "authorName"_L1, u"Ben"_s },
                                  { "preview"_L1, u"@ada "_s + QString(previewLength, u'm') },
                                  { "createdAt"_L1, u"2025-01-01T10:00:00.000Z"_s } });
    const QByteArray bytes = QJsonDocument(QJsonObject { { "awaitingReply"_L1, QJsonArray() },
                                                         { "mentions"_L1, list },
                                                         { "threadsMoved"_L1, QJsonArray() },
                                                         { "pendingDecisions"_L1, QJsonArray() } })
                                 .toJson(QJsonDocument::Compact);
    list = QJsonArray();
    const double before = settledMiB();
    // Decoded as the client decodes a reply.
    services.push_back(std::make_unique<HeldInbox>(rec::decode<AgentInbox>(bytes)));
    auto vm = std::make_unique<RecapViewModel>();
    vm->setService(services.back().get());
    QCoro::waitFor(vm->loadInbox(u"org"_s));
    showScreen(kept, u"qrc:/qt/qml/Zelk/Recap/RecapView.qml"_s, { { u"viewModel"_s, QVariant::fromValue(vm.get()) } });
    std::printf("(%d mentions, %.1f MB) ", mentions, double(bytes.size()) / 1e6);
    report("Inbox", label, before);
    kept.models.push_back(std::move(vm));
}

QByteArray png(int side)
{
    // One bit a pixel while it is made: a huge side costs little here.
    QImage image(side, side, QImage::Format_Mono);
    image.fill(1);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

void emoji(Kept& kept, const char* label, int side)
{
    auto harness = std::make_unique<ApiHarness>(std::chrono::milliseconds(60000));
    const QByteArray picture = png(side);
    auto cache = std::make_unique<EmojiImageCache>();
    const double before = settledMiB();
    int decoded = 0;
    for (int i = 0; i < 12; ++i) {
        const QString path = u"/emoji/e%1.png"_s.arg(i);
        harness->script(path, HttpReply::bytes(200, picture, "image/png"));
        CustomEmoji e;
        e.id = u"emo_%1"_s.arg(i);
        const QString address = harness->server.baseUrl().toString() + path;
        e.urls = { address, address, address };
        // A message's emoji at the chat's body size.
        const auto image = runTask(cache->image(e, 20));
        decoded += image.ok() && !image.value->isNull();
    }
    std::printf("(12 of %d x %d, %d drawn) ", side, side, decoded);
    report("Emoji", label, before);
    kept.caches.push_back(std::move(cache));
    kept.servers.push_back(std::move(harness));
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(u"9.9.9"_s);
    if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    Kept kept;
    std::vector<std::unique_ptr<HeldInbox>> services;
    // The first screen pays for the engine, the fonts and the types.
    whatsNew(kept, "warm-up", 3, 3, 60);
    whatsNew(kept, "normal", 3, 3, 60);
    whatsNew(kept, "hostile", 4000, 5, 1000);
    inboxScreen(kept, services, "warm-up", 10, 60);
    inboxScreen(kept, services, "normal", 10, 60);
    inboxScreen(kept, services, "hostile", 3000, 8000);
    emoji(kept, "normal", 64);
    emoji(kept, "hostile", 12000);
    emoji(kept, "large", 4000);
    return 0;
}
