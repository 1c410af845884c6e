// The splash's welcome block and the what's-new card's layout decisions.
#include "shell/screens/SplashViewModel.h"
#include "shell/screens/WhatsNewViewModel.h"
#include "support/TestMain.h"
#include "ui/Theme.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// As QML creates it: the first values are set between the two calls.
std::unique_ptr<SplashViewModel> createdWith(bool loggedIn, const QString& organization)
{
    auto vm = std::make_unique<SplashViewModel>();
    vm->classBegin();
    vm->setLoggedIn(loggedIn);
    vm->setOrganizationName(organization);
    vm->componentComplete();
    return vm;
}

Release release(QString version, QString date, ReleaseSections sections = {})
{
    return { std::move(version), std::move(date), std::move(sections) };
}

QVariantMap section(const WhatsNewViewModel& vm, int i) { return vm.sections().at(i).toMap(); }

QStringList groupTitles(const QVariantMap& section)
{
    QStringList out;
    for (const QVariant& g : section.value("groups").toList())
        out.append(g.toMap().value("title").toString());
    return out;
}

} // namespace

class TestLaunchViewModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The usual launch: nobody at first, then the user, then the workspace.
    void splashGreetsTheReturningUser()
    {
        auto vm = createdWith(false, {});
        vm->setOrganizationName(QStringLiteral("Ignored"));
        QVERIFY(!vm->textRevealed());
        vm->setOrganizationName({});
        vm->setLoggedIn(true);
        QVERIFY(vm->textRevealed());
        QCOMPARE(vm->welcomeText(), QStringLiteral("Welcome back"));
        vm->setOrganizationName(QStringLiteral("Acme Labs"));
        QCOMPARE(vm->welcomeText(), QStringLiteral("Welcome back to"));
        QCOMPARE(vm->organizationLabel(), QStringLiteral("ACME LABS"));
        vm->setLoggedIn(false);
        QVERIFY(vm->textRevealed()); // the view hides it while nobody is signed in
    }

    // Created signed in: only a later change of the workspace reveals it.
    void splashCreatedSignedIn()
    {
        auto vm = createdWith(true, QStringLiteral("Acme"));
        QVERIFY(!vm->textRevealed());
        vm->setOrganizationName(QStringLiteral("Acme"));
        QVERIFY(!vm->textRevealed());
        vm->setOrganizationName({});
        QVERIFY(vm->textRevealed());
        QCOMPARE(vm->welcomeText(), QStringLiteral("Welcome back"));
    }

    // A launch waiting on a locked keyring: one line, from the string table.
    void splashNamesTheKeyringItWaitsFor()
    {
        auto vm = createdWith(true, QStringLiteral("Acme"));
        QSignalSpy changed(vm.get(), &SplashViewModel::waitsForKeyringChanged);
        QVERIFY(!vm->waitsForKeyring());
        vm->setWaitsForKeyring(true);
        vm->setWaitsForKeyring(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(vm->keyringText(), QStringLiteral("Waiting for the keyring to be unlocked"));
        vm->setWaitsForKeyring(false);
        QCOMPARE(changed.count(), 2);
    }

    void whatsNewSingleRelease()
    {
        WhatsNewViewModel vm;
        vm.setReleases({ release("0.1.0", "2025-06-02", { {}, { "a fix" }, {} }) });
        QVERIFY(vm.showsBadge());
        QCOMPARE(vm.headerVersion(), QStringLiteral("0.1.0"));
        const QVariantMap first = section(vm, 0);
        QVERIFY(!first.value("showsVersionRow").toBool());
        QCOMPARE(groupTitles(first), QStringList { "FIXES" });
        QCOMPARE(first.value("groups").toList().first().toMap().value("color").value<QColor>(), Theme::accentOrange());
    }

    // Older releases show their version row (and date when there is one);
    // groups keep their order; empty lists show nothing.
    void whatsNewSeveralReleases()
    {
        WhatsNewViewModel vm;
        vm.setReleases({ release("0.3.0", "", {}), release("0.2.0", "May", { { "f" }, { "x" }, { "i" } }),
                         release("0.1.0", "", { {}, {}, { "i" } }), release("0.3.0", "again", { { "f" }, {}, {} }) });
        QCOMPARE(vm.sections().size(), 4);
        QVERIFY(groupTitles(section(vm, 0)).isEmpty());
        QVERIFY(section(vm, 1).value("showsVersionRow").toBool());
        QVERIFY(section(vm, 1).value("showsDate").toBool());
        QCOMPARE(groupTitles(section(vm, 1)), QStringList({ "FEATURES", "FIXES", "IMPROVEMENTS" }));
        QVERIFY(section(vm, 2).value("showsVersionRow").toBool());
        QVERIFY(!section(vm, 2).value("showsDate").toBool());
        // The same version text as the newest counts as the newest.
        QVERIFY(!section(vm, 3).value("showsVersionRow").toBool());
    }

    void whatsNewWithoutVersion()
    {
        WhatsNewViewModel vm;
        vm.setReleases({ release("", "today", { { "f" }, {}, {} }), release("0.1.0", "", {}) });
        QVERIFY(!vm.showsBadge());
        QVERIFY(!section(vm, 0).value("showsVersionRow").toBool());
        QVERIFY(section(vm, 1).value("showsVersionRow").toBool());
        vm.setReleases({});
        QVERIFY(!vm.showsBadge());
        QVERIFY(vm.sections().isEmpty());
    }

    // The list form the root view may hand over gives the same card.
    void whatsNewFromPlainLists()
    {
        WhatsNewViewModel vm;
        const QList<Release> releases { release("0.1.0", "d", { { "f" }, {}, {} }) };
        vm.setReleasesVariant(releasesToVariant(releases));
        QCOMPARE(vm.releases(), releases);
    }
};

ZELK_TEST_GUILESS_MAIN(TestLaunchViewModels)
#include "tst_launch_view_models.moc"
