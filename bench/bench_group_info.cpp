// The group panel's member model taking a load of 2,000 members and then
// one removal, and the add-member search over 2,000 candidates for one
// keystroke. Prints the median of each over the runs.
#include "api/APIClient.h"
#include "groupinfo/AddMemberModel.h"
#include "groupinfo/GroupMembersModel.h"
#include "platform/InMemoryKeychain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>

namespace {

// Times two list models on made-up people, with fresh models in each run so that no run inherits
// rows or search text from the one before. The member model is loaded, loses one row and is loaded
// again; the add-member model has its search narrowed and then widened. Each step starts from the
// state the step before it left, so their order is part of what is measured.
constexpr int kCount = 2000;
constexpr int kRuns = 25;

QString nameOf(int i)
{
    static const QStringList first { u"Zoë"_qs, u"Ángel"_qs, u"Ben"_qs, u"Chloé"_qs, u"Dmitri"_qs, u"Émile"_qs };
    return first.at(i % first.size()) + QStringLiteral(" Person %1").arg(i);
}

// Takes its list by value, so the sort leaves the caller's order alone. The list must not be
// empty; 25 runs give index 12.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    QList<ChannelMember> members;
    for (int i = 0; i < kCount; ++i)
        members.append({ QStringLiteral("usr_%1").arg(i), i == 0 ? u"owner"_qs : u"member"_qs,
                         User { QStringLiteral("usr_%1").arg(i), QStringLiteral("p%1@zelk.test").arg(i), nameOf(i) } });

    QList<double> loads, removals, reloads;
    for (int run = 0; run < kRuns; ++run) {
        GroupMembersModel model;
        // What the panel reads for every row.
        model.isOnline = [](const QString& id) { return id.size() % 2 == 0; };
        // The ids make a mixed list: usr_0, the owner, cannot be removed, and the even-length test
        // above puts 1,090 of 2,000 online, those with two or four digits.
        model.canRemove = [](const QString& id) { return id != u"usr_0"_qs; };
        model.isRemoving = [](const QString&) { return false; };
        QElapsedTimer t;
        t.start();
        model.replace(members);
        loads << t.nsecsElapsed() / 1e6;
        t.restart();
        model.removeAll(QStringLiteral("usr_%1").arg(kCount / 2));
        removals << t.nsecsElapsed() / 1e6;
        // A second load of the same list over the one shown.
        t.restart();
        // The list still holds usr_1000, so this load also brings back the member just removed.
        model.replace(members);
        reloads << t.nsecsElapsed() / 1e6;
    }
    out << "member model, load of " << kCount << ": " << median(loads) << " ms\n";
    out << "member model, one removal: " << median(removals) << " ms\n";
    out << "member model, reload over a shown list: " << median(reloads) << " ms\n";

    QList<OrganizationMember> candidates;
    for (int i = 0; i < kCount; ++i)
        candidates.append(
            { QStringLiteral("mem_%1").arg(i), QStringLiteral("usr_%1").arg(i), u"org"_qs, MemberRole::member,
              User { QStringLiteral("usr_%1").arg(i), QStringLiteral("p%1@zelk.test").arg(i), nameOf(i) } });
    APIClient client(APIClient::Options { QUrl(u"http://127.0.0.1:9"_qs), std::make_shared<InMemoryKeychain>() });
    QList<double> keystrokes, widening;
    for (int run = 0; run < kRuns; ++run) {
        AddMemberModel sheet(client, candidates, u"chn"_qs);
        // Untimed start. Every name has an "e" in "Person", while "em" is found only in the Émile
        // names, 333 of 2,000, so the next step narrows a full list and the last one widens it
        // again.
        sheet.setSearchText(u"e"_qs);
        QElapsedTimer t;
        t.start();
        sheet.setSearchText(u"em"_qs); // "Émile" matches without its accent
        keystrokes << t.nsecsElapsed() / 1e6;
        t.restart();
        sheet.setSearchText(u"e"_qs);
        widening << t.nsecsElapsed() / 1e6;
    }
    out << "add-member search, one keystroke over " << kCount << ": " << median(keystrokes) << " ms\n";
    out << "add-member search, one deletion: " << median(widening) << " ms\n";
    return 0;
}
