/*
 * Lists the organization members who can be added to a channel, filters them by a search text and
 * sends the additions. The candidates are stored once, and the visible rows are indexes into that
 * list, so filtering changes indexes and never moves a member. A set of user ids marks the
 * additions under way; it refuses a second request for the same user and drives each row's busy
 * flag. The model can be released while requests run, and then deletes itself after the last one
 * ends.
 */
#include "AddMemberModel.h"

#include "GroupInfoRules.h"

#include "api/APIClient.h"
#include "model/AppError.h"
#include "model/ClientError.h"

#include "model/Log.h"
#include <climits>

AddMemberModel::AddMemberModel(APIClient& api, QList<OrganizationMember> availableMembers, QString channelId,
                               QObject* parent)
    : QAbstractListModel(parent)
    , m_api(api)
    , m_channelId(std::move(channelId))
{
    m_candidates.reserve(availableMembers.size());
    for (OrganizationMember& m : availableMembers) {
        // The member is moved into the candidate first, so the folding below must read c.member
        // and not m. Folding once here spares each search from folding all names and emails again.
        Candidate c { std::move(m), {}, {} };
        if (c.member.user) {
            c.foldedName = GroupInfoRules::foldForSearch(c.member.user->name.value_or(QString()));
            c.foldedEmail = GroupInfoRules::foldForSearch(c.member.user->email);
        }
        m_candidates.append(std::move(c));
    }
    m_visible.reserve(m_candidates.size());
    for (int i = 0; i < m_candidates.size(); ++i)
        m_visible.append(i);
}

int AddMemberModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant AddMemberModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const OrganizationMember& m = m_candidates.at(m_visible.at(index.row())).member;
    const std::optional<User>& u = m.user;
    switch (role) {
    case MemberIdRole:
        return m.id;
    case UserIdRole:
        return m.userId;
    case Qt::DisplayRole:
    case NameRole:
        return u && u->name ? *u->name : tr("Unknown");
    case EmailRole:
        return u ? u->email : QString();
    case AvatarNameRole:
        // Falls back to the email where NameRole shows "Unknown".
        return u ? u->name.value_or(u->email) : QString();
    case ImageRole:
        return u && u->image ? QVariant(*u->image) : QVariant();
    case AvatarGradientRole:
        return u && u->avatarGradient ? QVariant(*u->avatarGradient) : QVariant();
    case IsAddingRole:
        return m_adding.contains(m.userId);
    default:
        return {};
    }
}

QHash<int, QByteArray> AddMemberModel::roleNames() const
{
    return {
        { MemberIdRole, "memberId" },
        { UserIdRole, "userId" },
        { NameRole, "name" },
        { EmailRole, "email" },
        { AvatarNameRole, "avatarName" },
        { ImageRole, "image" },
        { AvatarGradientRole, "avatarGradient" },
        { IsAddingRole, "isAdding" },
    };
}

// The caller passes text that is already folded like the stored fields. A candidate without a user
// matches no search and shows only while the search is empty.
bool AddMemberModel::matches(const Candidate& candidate, const QString& folded) const
{
    if (!candidate.member.user)
        return false;
    return candidate.foldedName.contains(folded) || candidate.foldedEmail.contains(folded);
}

// Both lists keep the candidates' order, so one walk turns the old rows
// into the new ones by removals and insertions.
void AddMemberModel::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    const QString folded = GroupInfoRules::foldForSearch(text);
    QList<int> next;
    next.reserve(m_candidates.size());
    for (int i = 0; i < m_candidates.size(); ++i) {
        // Tests the raw text, not the folded one, so only a truly empty search brings back
        // candidates without a user.
        if (text.isEmpty() || matches(m_candidates.at(i), folded))
            next.append(i);
    }
    const int before = count();
    // A copy, because m_visible changes during the walk while o keeps counting in the old rows.
    const QList<int> old = m_visible;
    int row = 0;
    qsizetype o = 0;
    qsizetype n = 0;
    // From 0,1,2,4 to 0,3,4: 0 stays, rows 1 to 2 are removed, 3 is inserted at row 1, and 4
    // stays. At each step the rows before "row" are already final.
    while (o < old.size() || n < next.size()) {
        // A list that has run out counts as INT_MAX, so what is left of the other one goes as a
        // single run of removals or insertions.
        const int oldIndex = o < old.size() ? old.at(o) : INT_MAX;
        const int newIndex = n < next.size() ? next.at(n) : INT_MAX;
        if (oldIndex == newIndex) {
            ++o, ++n, ++row;
        } else if (oldIndex < newIndex) {
            // Runs of removals go as one change.
            qsizetype end = o;
            while (end < old.size() && old.at(end) < newIndex)
                ++end;
            // The last row is inclusive, hence the -1. The list may change only between the begin
            // and end calls, or views lose track of their rows.
            beginRemoveRows({}, row, row + int(end - o) - 1);
            m_visible.remove(row, end - o);
            endRemoveRows();
            o = end;
        } else {
            qsizetype end = n;
            while (end < next.size() && next.at(end) < oldIndex)
                ++end;
            beginInsertRows({}, row, row + int(end - n) - 1);
            for (qsizetype k = n; k < end; ++k)
                m_visible.insert(row + (k - n), next.at(k));
            endInsertRows();
            // Insertions move past the new rows. Removals leave "row" alone, since the next old
            // row slides into its place.
            row += int(end - n);
            n = end;
        }
    }
    Q_EMIT searchTextChanged();
    // Compares totals only: swapping one match for another changes rows but not the count.
    if (count() != before)
        Q_EMIT countChanged();
}

QList<OrganizationMember> AddMemberModel::filteredMembers() const
{
    QList<OrganizationMember> out;
    out.reserve(m_visible.size());
    for (int i : m_visible)
        out.append(m_candidates.at(i).member);
    return out;
}

// Builds the channel member from what the candidate already holds, with the role "member", so
// listeners need not wait for a reload. Details the candidate lacks stay none.
ChannelMember AddMemberModel::localMember(const OrganizationMember& candidate)
{
    ChannelMember member { candidate.userId, QStringLiteral("member"), std::nullopt };
    if (const std::optional<User>& u = candidate.user)
        member.user
            = User { u->id, u->email, u->name, std::nullopt, u->image, u->avatarGradient, std::nullopt, std::nullopt };
    return member;
}

void AddMemberModel::addMember(const QString& userId)
{
    // A user already being added is ignored, so repeated clicks send one request.
    if (m_adding.contains(userId))
        return;
    const Candidate* found = nullptr;
    for (const Candidate& c : std::as_const(m_candidates)) {
        if (c.member.userId == userId) {
            found = &c;
            break;
        }
    }
    if (!found)
        return;
    // Marked before the row is notified, because the view reads IsAddingRole back from this set.
    m_adding.insert(userId);
    notifyRowOf(userId);
    Q_EMIT addingChanged();
    run(QPointer(this), &m_api, AddMemberSheet::Input { m_channelId, userId }, found->member);
}

QCoro::Task<void> AddMemberModel::run(QPointer<AddMemberModel> self, APIClient* api, AddMemberSheet::Input input,
                                      OrganizationMember candidate)
{
    std::exception_ptr error;
    QHash<QString, bool> reply;
    try {
        QCoro::Task<QHash<QString, bool>> request = api->request<QHash<QString, bool>, AddMemberSheet::Input>(
            HTTPMethod::POST, APIClient::rpcPath(u"channel.add-member"), std::optional(input));
        reply = co_await std::move(request);
    } catch (...) {
        error = std::current_exception();
    }
    // The model may have been destroyed during the request; the outcome is then neither logged nor
    // reported.
    if (!self)
        co_return;
    // A reply that says it failed is a refusal, whatever its status.
    if (!error && reply.value(QStringLiteral("success"), true) == false)
        error = std::make_exception_ptr(AppError::unknown(QStringLiteral("The server refused the addition")));
    if (error)
        Log::line(kTag, QStringLiteral("Failed: ") + describeError(error));
    else
        Q_EMIT self->added(localMember(candidate));
    // Tested again because a slot connected to added() may have deleted the model.
    if (self)
        self->finish(candidate.userId);
}

void AddMemberModel::finish(const QString& userId)
{
    // Runs after failures too, so the row can be tried again.
    m_adding.remove(userId);
    notifyRowOf(userId);
    Q_EMIT addingChanged();
    // With two additions under way at release, the first to end leaves one in the set and the
    // second deletes the model.
    if (m_released && m_adding.isEmpty())
        deleteLater();
}

// A row hidden by the search gets no signal and needs none, as data() reads the set when it shows
// again.
void AddMemberModel::notifyRowOf(const QString& userId)
{
    for (int row = 0; row < m_visible.size(); ++row) {
        if (m_candidates.at(m_visible.at(row)).member.userId == userId)
            Q_EMIT dataChanged(index(row), index(row), { IsAddingRole });
    }
}

// Takes the place of a direct delete by the owner: running additions can still report through
// added(), and an idle model goes once control returns to the event loop.
void AddMemberModel::release()
{
    m_released = true;
    if (m_adding.isEmpty())
        deleteLater();
}
