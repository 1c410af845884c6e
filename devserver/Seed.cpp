/*
 * Fills the server state with demo people, workspaces, memberships, invitations, presence and
 * direct messages. The records refer to one another by fixed text ids, so a changed id has to
 * change wherever it is repeated. seedWorkspaces and seedPresence assign their lists whole, while
 * seedAnsweringMember adds to the same lists. It must therefore run after both, or its entries are
 * overwritten.
 */
#include "AuthRoutes.h"
#include "CallSwitchboard.h"

namespace devserver {

namespace {

// Takes the month first: day(2, 1) is 1 February 2024, 09:00 UTC. Fixed dates keep the order of
// the records the same on each start.
QDateTime day(int month, int dayOfMonth) { return QDateTime(QDate(2024, month, dayOfMonth), QTime(9, 0), Qt::UTC); }

} // namespace

void seedWorkspaces(DevServerState& state)
{
    state.addUser({ QStringLiteral("usr_cy"), QStringLiteral("cy@zelk.test"), QStringLiteral("Cy Demo"),
                    QStringLiteral("cy"), std::nullopt, QStringLiteral("ember"), UserStatus::away, day(1, 4) });
    // No name and no avatar yet: signs in to profile completion.
    state.addUser({ QStringLiteral("usr_dee"), QStringLiteral("dee@zelk.test"), std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt, day(1, 5) });
    // A picture of her own; a gradient the client does not know; a complete
    // profile that belongs to no workspace.
    state.addUser({ QStringLiteral("usr_kim"), QStringLiteral("kim@zelk.test"), QStringLiteral("Kim Demo"),
                    QStringLiteral("kim"), QStringLiteral("/seed-media/avatar-kim.png"), QStringLiteral("violet"),
                    UserStatus::online, day(1, 6) });
    state.addUser({ QStringLiteral("usr_lou"), QStringLiteral("lou@zelk.test"), QStringLiteral("Lou Demo"),
                    QStringLiteral("lou"), std::nullopt, QStringLiteral("plaid"), UserStatus::busy, day(1, 7) });
    state.addUser({ QStringLiteral("usr_ivy"), QStringLiteral("ivy@zelk.test"), QStringLiteral("Ivy Demo"),
                    QStringLiteral("ivy"), std::nullopt, QStringLiteral("rose"), UserStatus::online, day(1, 8) });

    WorkspaceStore& w = state.workspaces;
    w.organizations = {
        { QStringLiteral("org_acme"), QStringLiteral("Acme Demo"), QStringLiteral("acme-demo"), std::nullopt,
          day(2, 1) },
        { QStringLiteral("org_studio"), QStringLiteral("Studio Side"), QStringLiteral("studio-side"), std::nullopt,
          day(3, 1) },
    };
    // Each row is a membership id, a user, a workspace and a role. usr_ada owns org_acme and is
    // admin of org_studio, and usr_ben has it the other way round, so both roles can be tried from
    // either account. usr_ivy has no row, which is what makes her the user without a workspace.
    w.memberships = {
        { QStringLiteral("mem_acme_ada"), QStringLiteral("usr_ada"), QStringLiteral("org_acme"),
          QStringLiteral("owner") },
        { QStringLiteral("mem_acme_ben"), QStringLiteral("usr_ben"), QStringLiteral("org_acme"),
          QStringLiteral("admin") },
        { QStringLiteral("mem_acme_cy"), QStringLiteral("usr_cy"), QStringLiteral("org_acme"),
          QStringLiteral("member") },
        { QStringLiteral("mem_acme_dee"), QStringLiteral("usr_dee"), QStringLiteral("org_acme"),
          QStringLiteral("member") },
        { QStringLiteral("mem_acme_kim"), QStringLiteral("usr_kim"), QStringLiteral("org_acme"),
          QStringLiteral("member") },
        { QStringLiteral("mem_acme_lou"), QStringLiteral("usr_lou"), QStringLiteral("org_acme"),
          QStringLiteral("member") },
        { QStringLiteral("mem_studio_ben"), QStringLiteral("usr_ben"), QStringLiteral("org_studio"),
          QStringLiteral("owner") },
        { QStringLiteral("mem_studio_ada"), QStringLiteral("usr_ada"), QStringLiteral("org_studio"),
          QStringLiteral("admin") },
    };
    // The pending invitations get a date seven days after seeding, so they do not go stale as the
    // fixed demo dates recede. The accepted one keeps fixed dates in April 2024.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    w.invitations = {
        { QStringLiteral("inv_acme_new"), QStringLiteral("new@zelk.test"), QStringLiteral("member"),
          QStringLiteral("pending"), QStringLiteral("org_acme"), now.addDays(7), day(4, 1) },
        { QStringLiteral("inv_acme_old"), QStringLiteral("old@zelk.test"), QStringLiteral("admin"),
          QStringLiteral("accepted"), QStringLiteral("org_acme"), day(4, 8), day(4, 1) },
        // Sent again to people who already joined: once as they signed up,
        // once in other letter case.
        { QStringLiteral("inv_acme_cy"), QStringLiteral("cy@zelk.test"), QStringLiteral("member"),
          QStringLiteral("pending"), QStringLiteral("org_acme"), now.addDays(7), day(4, 2) },
        { QStringLiteral("inv_acme_ben_case"), QStringLiteral("Ben@Zelk.test"), QStringLiteral("admin"),
          QStringLiteral("pending"), QStringLiteral("org_acme"), now.addDays(7), day(4, 3) },
    };
}

void seedPresence(DevServerState& state)
{
    // People listed here show as present without any socket, and fall back to this status when
    // their last socket in a workspace closes. usr_dee and usr_ivy are left out and so count as
    // absent until they connect.
    state.seededPresence = { { QStringLiteral("usr_kim"), QStringLiteral("ONLINE") },
                             { QStringLiteral("usr_cy"), QStringLiteral("AWAY") },
                             { QStringLiteral("usr_lou"), QStringLiteral("BUSY") } };
}

void seedAnsweringMember(DevServerState& state)
{
    // The id comes from the call code, so the account seeded here and the member that answers
    // calls stay the same one.
    const QString toni = CallSwitchboard::kAnsweringMemberId;
    state.addUser({ toni, QStringLiteral("toni@zelk.test"), QStringLiteral("Toni Demo"), QStringLiteral("toni"),
                    std::nullopt, QStringLiteral("mint"), UserStatus::online, day(1, 9) });
    // mid(4) drops "org_", so org_acme gives the id mem_acme_toni, in the pattern of the other
    // memberships.
    for (const QString& org : { QStringLiteral("org_acme"), QStringLiteral("org_studio") })
        state.workspaces.memberships.append(
            { QStringLiteral("mem_") + org.mid(4) + QStringLiteral("_toni"), toni, org, QStringLiteral("member") });
    // Adds to the map and leaves the entries of seedPresence in place.
    state.seededPresence.insert(toni, QStringLiteral("ONLINE"));

    // A direct message to call from, with a word on what the call does.
    const QDateTime at = day(6, 2);
    for (const QString& other : { QStringLiteral("usr_ada"), QStringLiteral("usr_ben") }) {
        DevChannel dm;
        // mid(4) drops "usr_": for usr_ada the channel is chn_acme_dm_ada_toni and its message
        // msg_chn_acme_dm_ada_toni_hello. The other person's part keeps the two channels apart.
        dm.id = QStringLiteral("chn_acme_dm_") + other.mid(4) + QStringLiteral("_toni");
        dm.memberIds = { other, toni };
        dm.organizationId = QStringLiteral("org_acme");
        dm.type = QStringLiteral("DM");
        dm.createdAt = at;
        // The channel goes in before the message that names it. It is not moved, because its id is
        // read again below.
        state.conversations.add(dm);
        DevMessage hello;
        hello.id = QStringLiteral("msg_") + dm.id + QStringLiteral("_hello");
        hello.channelId = dm.id;
        hello.authorId = toni;
        // The pitch is taken from the call code, so the text stays true when the tone changes.
        hello.content = QStringLiteral("Call me: I answer after a short ring and play a %1 Hz tone.")
                            .arg(CallSwitchboard::kAnsweringToneHz);
        // One minute after the channel, so that the message is not older than its conversation.
        hello.createdAt = at.addSecs(60);
        state.conversations.append(std::move(hello));
    }
}

} // namespace devserver
