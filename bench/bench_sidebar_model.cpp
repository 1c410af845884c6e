// The sidebar's recompute over 2,000 conversations: the sections and the
// flattened rows applied to the list model, on a first fill, with nothing
// changed, after a pin and after a new message moves a conversation to the
// top; then the member mode's filters over 500 members and 100 invitations.
#include "sidebar/SidebarModel.h"
#include "sidebar/SidebarRules.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Fills a sidebar model with made-up conversations and times each kind of recompute, then times
// two filters over made-up members and invitations. medianMs does all the timing: it runs a
// prepare step off the clock and then the measured one. After the first fill, the recomputes share
// one model and one list of conversation pointers, so each measurement carries on from the state
// the one before it left, and their order matters.
QList<ConversationPtr> conversations(int count)
{
    const QDateTime base = QDateTime::fromString(QStringLiteral("2026-01-01T00:00:00Z"), Qt::ISODate);
    QList<ConversationPtr> list;
    for (int i = 0; i < count; ++i) {
        Conversation::Fields f;
        f.id = QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0'));
        f.type = std::array { ChannelType::dm, ChannelType::group, ChannelType::publicChannel,
                              ChannelType::clientChannel }[i % 4];
        f.name = QStringLiteral("Conversation %1").arg(i);
        User other;
        other.id = QStringLiteral("u%1").arg(i);
        other.email = other.id + QStringLiteral("@zelk.test");
        f.otherUser = other;
        // Times rise by a minute per index, so the list is handed over oldest first.
        f.updatedAt = base.addSecs(i * 60);
        // Pins every hundredth conversation: of 2,000 that is 20, at positions 0 to 19.
        f.isPinned = i % 100 == 0;
        if (f.isPinned)
            f.pinPosition = i / 100;
        list.append(Conversation::create(std::move(f)));
    }
    return list;
}

// The median of `runs` timings of `step`, each after `prepare`, in ms.
double medianMs(int runs, const std::function<void()>& prepare, const std::function<void()>& step)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        step();
        times.append(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    // The run counts used here are odd, so this is the true middle: index 20 of 41, or 102 of 205.
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before the application object is made, since that is when Qt loads its
    // platform plugin. It replaces any value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    constexpr int kConversations = 2000;
    constexpr int kRuns = 41;
    const QList<ConversationPtr> list = conversations(kConversations);

    std::printf("sidebar recompute over %d conversations (median of %d):\n", kConversations, kRuns);
    double firstFill = medianMs(
        kRuns, [] {},
        [&] {
            // Made inside the timed step, so building and destroying the model count towards this
            // figure.
            SidebarModel model;
            model.recomputeSectionsFrom(list);
        });
    std::printf("  first fill (model made, %d rows inserted)   %.3f ms\n", kConversations + 2, firstFill);

    SidebarModel model;
    model.recomputeSectionsFrom(list);
    std::printf("  nothing changed                             %.3f ms\n",
                medianMs(
                    kRuns, [] {}, [&] { model.recomputeSectionsFrom(list); }));

    // 1234 is no multiple of 100, so it starts unpinned: the first run pins it, the next unpins
    // it, and so on. After 41 runs it is left pinned.
    ConversationPtr toggled = list[1234];
    std::printf(
        "  one conversation pinned or unpinned (move)  %.3f ms\n",
        medianMs(
            kRuns, [&] { toggled->setIsPinned(!toggled->isPinned()); }, [&] { model.recomputeSectionsFrom(list); }));

    qint64 minutes = 0;
    std::printf("  a new message moves one to the top (move)   %.3f ms\n",
                medianMs(
                    kRuns,
                    [&] {
                        // Steps through the list by 37: indexes 0, 37, 74 and so on up to 1480, so
                        // no conversation is picked twice in the 41 runs.
                        ConversationPtr c = list[(minutes * 37) % kConversations];
                        // The offset grows by a minute with each run, which puts this conversation
                        // ahead of the one moved just before.
                        c->setUpdatedAt(QDateTime::currentDateTimeUtc().addSecs(++minutes * 60));
                    },
                    [&] { model.recomputeSectionsFrom(list); }));

    constexpr int kMembers = 500, kInvitations = 100;
    QList<OrganizationMember> members;
    for (int i = 0; i < kMembers; ++i) {
        OrganizationMember m;
        m.id = QStringLiteral("m%1").arg(i);
        m.userId = QStringLiteral("u%1").arg(i);
        User u;
        u.id = m.userId;
        u.email = m.userId + QStringLiteral("@zelk.test");
        m.user = u;
        members.append(m);
    }
    QList<PendingInvitation> invitations;
    for (int i = 0; i < kInvitations; ++i) {
        // Odd entries get u5, u15 up to u495, all within the 500 members, so 50 of the 100
        // addresses match one; the new… addresses match none.
        PendingInvitation inv;
        inv.id = QStringLiteral("i%1").arg(i);
        // Every other one belongs to a member already.
        inv.email = (i % 2 ? QStringLiteral("u%1") : QStringLiteral("new%1")).arg(i * 5) + QStringLiteral("@zelk.test");
        invitations.append(inv);
    }
    qsizetype left = 0;
    const double filterMs = medianMs(
        kRuns * 5, [] {}, [&] { left = sidebar::listedInvitations(invitations, members).size(); });
    std::printf("invitation filter, %d members x %d invitations  %.4f ms (%lld left)\n", kMembers, kInvitations,
                filterMs, static_cast<long long>(left));
    std::printf("member filter, %d members                       %.4f ms\n", kMembers,
                medianMs(
                    kRuns * 5, [] {}, [&] { left = sidebar::listedMembers(members, QStringLiteral("u7")).size(); }));
    return 0;
}
