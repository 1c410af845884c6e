// The create-group sheet's member filter over 500 members, once per
// keystroke of a search typed letter by letter; median per keystroke.
#include "sidebar/CreateGroupModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<OrganizationMember> members;
    for (int i = 0; i < 500; ++i) {
        OrganizationMember m;
        m.id = QStringLiteral("mem_%1").arg(i);
        m.userId = QStringLiteral("usr_%1").arg(i);
        // Gives the filter uneven records: ten members, 49, 99 and so on to 499, have no user at
        // all, and those whose number divides by 7 have an email but no name.
        if (i % 50 != 49) {
            User u;
            u.id = m.userId;
            u.email = QStringLiteral("person.%1@studio-side.test").arg(i);
            if (i % 7 != 0)
                u.name = QStringLiteral("Person Number %1 Ériksdóttir").arg(i);
            m.user = u;
        }
        members.append(m);
    }
    const std::optional<QString> me = QStringLiteral("usr_0");
    const QString typed = QStringLiteral("NUMBER 4");
    QList<double> times;
    qsizetype kept = 0;
    for (int round = 0; round < 200; ++round) {
        // Starts at the empty search, so the 8 letters give 9 searches a round and 1,800 times in
        // all; after sorting, the median is at index 900 and the 95th percentile at 1710.
        for (qsizetype length = 0; length <= typed.size(); ++length) {
            const QString search = typed.left(length);
            QElapsedTimer timer;
            timer.start();
            // The running total is printed at the end, so the filter's result is used and the call
            // cannot be optimised away.
            kept += CreateGroupModel::filterMembers(members, me, search).size();
            times.append(timer.nsecsElapsed() / 1e6);
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("filteredMembers, 500 members, one keystroke: median %.3f ms, p95 %.3f ms, max %.3f ms (goal < 1 ms)"
                " [%lld kept]\n",
                times[times.size() / 2], times[times.size() * 95 / 100], times.last(), qint64(kept));
    return 0;
}
