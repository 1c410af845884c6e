// A conversation whose last message holds 10 MB of text, against the same
// conversation with an ordinary message: the list and a page fetched and
// decoded as the client does, kept, and the process's memory and CPU time
// after each. Prints one line per run.
#include "BenchWindow.h"
#include "support/ApiHarness.h"

#include "api/ConversationService.h"

#include <QGuiApplication>

#include <malloc.h>
#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Kept {
    QList<ConversationPtr> conversations;
    QList<Message> page;
};

void run(const char* label, qsizetype textSize, QList<Kept>& kept)
{
    ApiHarness harness(std::chrono::milliseconds(30000));
    harness.signIn(QStringLiteral("usr_ada"));
    devserver::DevMessage m;
    m.id = QStringLiteral("msg_bench");
    m.channelId = QStringLiteral("chn_demo");
    m.authorId = QStringLiteral("usr_ben");
    m.content = QString(textSize, QLatin1Char('x'));
    m.createdAt = QDateTime::currentDateTimeUtc();
    harness.server.state().conversations.append(std::move(m));
    ConversationService service(*harness.client);
    // The first call pays for the connection.
    (void)runTask(service.listConversations(QStringLiteral("org_studio")));
    malloc_trim(0);
    const double before = bench::residentMiB();
    const double cpuBefore = cpuSeconds();

    Kept k;
    k.conversations = *runTask(service.listConversations(QStringLiteral("org_acme"))).value;
    k.page = runTask(service.fetchMessages(QStringLiteral("chn_demo"))).value->messages;
    const double cpu = cpuSeconds() - cpuBefore;
    qsizetype held = 0;
    for (const Message& message : k.page)
        held = std::max(held, message.content.size());
    kept.append(std::move(k));
    // The server's own copy was there before and after.
    malloc_trim(0);
    std::printf("%-8s text %9lld chars: kept text %5lld chars, CPU %.3f s, RSS %+.1f MiB after\n", label,
                qlonglong(textSize), qlonglong(held), cpu, bench::residentMiB() - before);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QList<Kept> kept;
    run("normal", 60, kept);
    run("hostile", 10 * 1024 * 1024, kept);
    return 0;
}
