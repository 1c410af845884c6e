// The sidebar in a window, over the real application state and the
// in-process server, with a small host playing the main window's part: the
// bindings that carry decisions, the context menu and member taps against
// the server, and screenshots in light and dark under
// <build>/screenshots/<backend>/.
#include "support/QuickScreen.h"
#include "support/SignedInFixture.h"

#include "platform/Appearance.h"
#include "sidebar/SidebarItem.h"
#include "sidebar/SidebarModel.h"
#include "store/ConversationRepository.h"
#include "store/MemberRepository.h"
#include "ui/AppAppearance.h"
#include "ui/Theme.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_ImagesPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_SidebarKitPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_CallsPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_SidebarPlugin)

namespace {

const QString kGlobex = QStringLiteral("chn_acme_globex");
const QString kGeneral = QStringLiteral("chn_acme_general");
const QString kDmCy = QStringLiteral("chn_acme_dm_ada_cy");

QString backendName()
{
    return qEnvironmentVariable("ZELK_SHOTS_BACKEND") == u"opengl" ? QStringLiteral("opengl")
                                                                   : QStringLiteral("software");
}

// By the visual tree: delegates and popups are not QObject children.
QQuickItem* findItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& match)
{
    if (!root)
        return nullptr;
    if (match(root))
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, match))
            return found;
    }
    return nullptr;
}
QQuickItem* named(QQuickItem* root, const QString& name)
{
    return findItem(root, [&](QQuickItem* i) { return i->objectName() == name && i->isVisible(); });
}
// The conversation row of an id.
QQuickItem* rowOf(QQuickItem* root, const QString& id)
{
    return findItem(root, [&](QQuickItem* i) {
        if (i->objectName() != u"conversationRow")
            return false;
        auto* presenter = i->property("presenter").value<QObject*>();
        return presenter && presenter->property("conversationId").toString() == id;
    });
}
QQuickItem* menuItem(QQuickWindow* window, const QString& text)
{
    return findItem(window->contentItem(), [&](QQuickItem* i) {
        return QByteArray(i->metaObject()->className()).contains("MenuItem") && i->isVisible()
            && i->property("text").toString() == text;
    });
}
QPoint centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// What the main window does with the sidebar's requests.
class WindowHost : public QObject {
    Q_OBJECT
    Q_PROPERTY(int sidebarSelection MEMBER sidebarSelection NOTIFY changed)
    Q_PROPERTY(QString selectedConversationId MEMBER selectedConversationId NOTIFY changed)
    Q_PROPERTY(int settingsTaps MEMBER settingsTaps NOTIFY changed)
    Q_PROPERTY(int recapTaps MEMBER recapTaps NOTIFY changed)

public:
    explicit WindowHost(AppState& state)
        : state(state)
    {
    }
    Q_INVOKABLE void selectConversation(const QString& id)
    {
        selectedConversationId = id;
        Q_EMIT changed();
    }
    Q_INVOKABLE void clearSelection() { selectConversation(QString()); }
    Q_INVOKABLE void openDirectMessage(const QString& userId) { open(QPointer(this), userId); }

    AppState& state;
    int sidebarSelection = SidebarItem::Chats;
    QString selectedConversationId;
    int settingsTaps = 0;
    int recapTaps = 0;

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> open(QPointer<WindowHost> self, QString userId)
    {
        const auto member = self->state.memberRepository().memberByUserId(userId);
        if (!member)
            co_return;
        try {
            const ConversationPtr dm = co_await self->state.conversationRepository().openDM(*member);
            if (self && dm)
                self->selectConversation(dm->id());
        } catch (...) {
        }
    }
};

class TestSidebarView : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> f;
    std::unique_ptr<WindowHost> host;
    std::unique_ptr<QQuickView> view;

    QQuickItem* root() const { return view->rootObject(); }
    SidebarModel* model() const
    {
        return named(root(), QStringLiteral("sidebar"))->property("model").value<SidebarModel*>();
    }
    bool showSidebar()
    {
        host = std::make_unique<WindowHost>(*f->state);
        view = showQuickScreen(QUrl::fromLocalFile(QStringLiteral(ZELK_SIDEBAR_HOST)),
                               { { "appState", QVariant::fromValue<QObject*>(f->state.get()) },
                                 { "window", QVariant::fromValue<QObject*>(host.get()) } },
                               QSize(720, 1000));
        return view != nullptr;
    }
    bool showHeader()
    {
        view = showQuickScreen(QUrl::fromLocalFile(QStringLiteral(ZELK_HEADER_HOST)), {}, QSize(320, 120));
        return view != nullptr;
    }
    QString spoken(QQuickItem* item) const
    {
        QVariant name;
        QMetaObject::invokeMethod(root(), "accessibleName", Q_RETURN_ARG(QVariant, name),
                                  Q_ARG(QVariant, QVariant::fromValue<QObject*>(item)));
        return name.toString();
    }
    // Right-clicks the row of `id` and picks the menu's entry.
    bool fromContextMenu(const QString& id, const QString& entry)
    {
        QQuickItem* row = rowOf(root(), id);
        if (!row)
            return false;
        QTest::mouseClick(view.get(), Qt::RightButton, {}, centreOf(row));
        QQuickItem* item = nullptr;
        if (!QTest::qWaitFor([&] { return (item = menuItem(view.get(), entry)) != nullptr; }, 2000))
            return false;
        QTest::qWait(250); // the menu's opening transition
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(item));
        return true;
    }
    bool serverPins(const QString& id) const
    {
        return f->harness.server.state().conversations.pinnedAt(QStringLiteral("usr_ada"), id).has_value();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (backendName() == u"software")
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void init() { f = std::make_unique<SignedInFixture>(); }
    void cleanup()
    {
        view.reset();
        host.reset();
        f.reset();
    }

    void clientsBlockAndRadarFollowTheUnpinnedClientChannels()
    {
        QVERIFY(showSidebar());
        QTRY_VERIFY(named(root(), QStringLiteral("clientsTitle")));
        QVERIFY(named(root(), QStringLiteral("clientsSeparator")));
        QQuickItem* radar = named(root(), QStringLiteral("radarRow"));
        QVERIFY(radar);
        QCOMPARE(radar->property("clientCount").toInt(), 1);
        QCOMPARE(spoken(radar), QStringLiteral("Radar - 1 client channels"));
        // Pinned, the client channel joins the pinned ones and the block goes.
        model()->togglePin(kGlobex);
        QTRY_VERIFY(!named(root(), QStringLiteral("clientsTitle")));
        QVERIFY(!named(root(), QStringLiteral("clientsSeparator")));
        QVERIFY(!named(root(), QStringLiteral("radarRow")));
        QVERIFY(model()->pinnedIds().contains(kGlobex));
    }

    void onboardingShowsOnlyWhileAnInvitationIsLeft_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a member's address") << QStringLiteral("=ben") << false;
        QTest::newRow("differs in case") << QStringLiteral("=BEN") << true;
        QTest::newRow("nobody's") << QStringLiteral("erin@zelk.test") << true;
    }
    void onboardingShowsOnlyWhileAnInvitationIsLeft()
    {
        QFETCH(QString, email);
        QFETCH(bool, shown);
        devserver::DevServerState& s = f->harness.server.state();
        const QString ben = s.user(QStringLiteral("usr_ben"))->email;
        if (email == u"=ben")
            email = ben;
        else if (email == u"=BEN")
            email = ben.toUpper();
        s.workspaces.invitations = { { QStringLiteral("inv_test"), email, QStringLiteral("member"),
                                       QStringLiteral("pending"), QStringLiteral("org_acme"),
                                       QDateTime::currentDateTimeUtc().addDays(7), QDateTime::currentDateTimeUtc() } };
        runTask(f->state->memberRepository().loadMembers(QStringLiteral("org_acme")));
        QVERIFY(showSidebar());
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(named(root(), QStringLiteral("membersButton"))));
        QTRY_COMPARE(host->sidebarSelection, int(SidebarItem::Members));
        QTRY_VERIFY(named(root(), QStringLiteral("memberRow")));
        QCOMPARE(named(root(), QStringLiteral("onboardingTitle")) != nullptr, shown);
        QCOMPARE(named(root(), QStringLiteral("pendingRow")) != nullptr, shown);
    }

    void headerSlidesTheNameOnlyWhenItChanges()
    {
        QVERIFY(showHeader());
        QQuickItem* header = named(root(), QStringLiteral("header"));
        QSignalSpy offset(header, SIGNAL(orgNameOffsetChanged()));
        header->setProperty("hasWorkspace", true);
        header->setProperty("workspaceName", QStringLiteral("ACME DEMO"));
        QCOMPARE(offset.count(), 0); // the first name does not slide
        QCOMPARE(named(root(), QStringLiteral("workspaceName"))->property("text").toString(), u"ACME DEMO");
        header->setProperty("workspaceName", QStringLiteral("STUDIO SIDE"));
        QCOMPARE(header->property("orgNameOffset").toReal(), -10.0);
        QTRY_COMPARE(header->property("orgNameOffset").toReal(), 0.0);
        offset.clear();
        header->setProperty("workspaceName", QStringLiteral("STUDIO SIDE"));
        QTest::qWait(50);
        QCOMPARE(offset.count(), 0);
        header->setProperty("hasWorkspace", false);
        QVERIFY(!named(root(), QStringLiteral("workspaceName")));
    }

    void headerButtonsLookAndSpeakByTheirState()
    {
        QVERIFY(showHeader());
        QQuickItem* header = named(root(), QStringLiteral("header"));
        const UiTheme theme;
        const auto fill = [&](const char* button) {
            return named(root(), QString::fromLatin1(button))->property("fillColor").value<QColor>();
        };
        const auto hover = [&](const char* button) {
            QTest::mouseMove(view.get(), centreOf(named(root(), QString::fromLatin1(button))));
        };
        const auto away = [&] { QTest::mouseMove(view.get(), QPoint(5, 110)); };
        const QColor selectedFill = theme.withAlpha(theme.accentOrange(), 0.12);

        // The members button's selected look, hovered or not.
        header->setProperty("isTeamMembersSelected", true);
        QCOMPARE(fill("membersButton"), selectedFill);
        hover("membersButton");
        QTRY_VERIFY(named(root(), QStringLiteral("membersButton"))->property("isHovered").toBool());
        QCOMPARE(fill("membersButton"), selectedFill);
        header->setProperty("isTeamMembersSelected", false);
        QCOMPARE(fill("membersButton"), theme.withAlpha(theme.accentOrange(), 0.08));
        away();
        QTRY_COMPARE(fill("membersButton").alpha(), 0);

        // The gear turns while hovered.
        QQuickItem* settings = named(root(), QStringLiteral("settingsButton"));
        QQuickItem* gear = findItem(settings, [](QQuickItem* i) { return i->objectName() == u"buttonSymbol"; });
        hover("settingsButton");
        QTRY_COMPARE(gear->rotation(), 45.0);
        away();
        QTRY_COMPARE(gear->rotation(), 0.0);

        // The indicator's two states.
        const auto shown = [&](const char* name) {
            return findItem(root(), [&](QQuickItem* i) { return i->objectName() == QLatin1String(name); })->opacity();
        };
        QCOMPARE(shown("presenceDisconnected"), 1.0);
        header->setProperty("isPresenceConnected", true);
        QTRY_COMPARE(shown("presenceConnected"), 1.0);
        QCOMPARE(shown("presenceDisconnected"), 0.0);

        // The spoken names.
        const std::pair<const char*, const char*> names[] = { { "createButton", "New group or channel" },
                                                              { "membersButton", "Team Members" },
                                                              { "feedbackButton", "Send Feedback" },
                                                              { "settingsButton", "Settings" } };
        for (const auto& [button, name] : names)
            QCOMPARE(spoken(named(root(), QString::fromLatin1(button))), QString::fromLatin1(name));

        // "New Group" from the create menu signals once; the face itself nothing.
        QSignalSpy create(header, SIGNAL(createGroup()));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(named(root(), QStringLiteral("createButton"))));
        QCOMPARE(create.count(), 0);
        QQuickItem* entry = nullptr;
        QTRY_VERIFY((entry = menuItem(view.get(), QStringLiteral("New Group"))) != nullptr);
        QTest::qWait(250);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(entry));
        QTRY_COMPARE(create.count(), 1);
    }

    void pinUnpinAndCloseFromTheContextMenuReorderTheSectionsAndTheServerAgrees()
    {
        QVERIFY(showSidebar());
        QTRY_VERIFY(rowOf(root(), kDmCy));
        QVERIFY(!model()->pinnedIds().contains(kDmCy));

        QVERIFY(fromContextMenu(kDmCy, QStringLiteral("Pin")));
        QTRY_COMPARE(model()->pinnedIds().last(), kDmCy);
        QTRY_VERIFY(serverPins(kDmCy));

        QVERIFY(fromContextMenu(kGeneral, QStringLiteral("Unpin")));
        QTRY_VERIFY(!model()->pinnedIds().contains(kGeneral));
        QTRY_VERIFY(!serverPins(kGeneral));

        host->selectConversation(kDmCy);
        QVERIFY(fromContextMenu(kDmCy, QStringLiteral("Close Conversation")));
        QCOMPARE(host->selectedConversationId, QString()); // at once
        QTRY_VERIFY(!rowOf(root(), kDmCy));
        QTRY_VERIFY(f->harness.server.state().channel(kDmCy)->closedBy.contains(QStringLiteral("usr_ada")));

        // The server's own list, loaded afresh, gives the same sections.
        const QStringList pinned = model()->pinnedIds();
        runTask(f->state->conversationRepository().refreshConversations(QStringLiteral("org_acme")));
        f->clock.advance(SidebarModel::kSectionRecomputeDelayMs);
        QCOMPARE(model()->pinnedIds(), pinned);
        QVERIFY(!rowOf(root(), kDmCy));
    }

    void aMemberTappedInMemberModeOpensTheDirectMessageAndSelectsIt()
    {
        QVERIFY(showSidebar());
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(named(root(), QStringLiteral("membersButton"))));
        QQuickItem* cy = nullptr;
        QTRY_VERIFY((cy = findItem(root(),
                                   [](QQuickItem* i) {
                                       return i->objectName() == u"memberRow"
                                           && i->property("memberName").toString().contains("Cy");
                                   }))
                    != nullptr);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(cy));
        QTRY_COMPARE(host->selectedConversationId, kDmCy);
        QCOMPARE(model()->selectedConversationId(), kDmCy);
        QVERIFY(f->harness.control().lastRequest(QStringLiteral("/api/rpc/conversation/dm")));
    }

    void screenshots()
    {
        QVERIFY(showSidebar());
        QTRY_VERIFY(rowOf(root(), kGeneral));
        host->selectConversation(kGeneral);
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + backendName();
        QDir().mkpath(dir);
        for (const int mode : { int(SidebarItem::Chats), int(SidebarItem::Members) }) {
            host->sidebarSelection = mode;
            Q_EMIT host->changed();
            for (const bool dark : { false, true }) {
                AppAppearance::shared().setForcedDark(dark);
                QTest::qWait(500);
                const QImage image = view->grabWindow();
                QVERIFY(!image.isNull());
                QVERIFY(image.save(
                    QStringLiteral("%1/sidebar_%2_%3.png")
                        .arg(dir, mode == SidebarItem::Chats ? u"chats" : u"members", dark ? u"dark" : u"light")));
                if (mode != SidebarItem::Chats)
                    continue;
                // The selected row stands out from the backdrop below the list.
                QQuickItem* selected = rowOf(root(), kGeneral);
                const qreal ratio = view->effectiveDevicePixelRatio();
                const QColor plate = image.pixelColor(
                    (selected->mapToScene(QPointF(selected->width() - 12, selected->height() / 2)) * ratio).toPoint());
                const QColor backdrop = image.pixelColor(QPoint(4, int(image.height() * 0.6)));
                QVERIFY2(!near(plate, backdrop, 4), qPrintable(plate.name() + " vs " + backdrop.name()));
            }
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
    }
};

QTEST_MAIN(TestSidebarView)
#include "tst_sidebar_view.moc"
