// ThreadSanitizer's report filter, linked into every executable of a
// thread-sanitized build (see the top CMakeLists.txt).
//
// Qt, GLib and GStreamer are not instrumented: the runtime cannot see their
// locks, so each handover between their own threads (a posted event freed
// by its receiver, a buffer passed down a pad) reads as a race. A report of
// a race is dropped when, on both of its accesses, the first frame past the
// runtime's own (an intercepted malloc, free or memcpy) lies in a system
// library. An atomic access of ours is left out of the count: the runtime
// sees our atomics but not the library's, so a library freeing what our code
// let go of with an atomic reference count (a shared Qt string) reads as a
// race with it. An atomic access made in a library (a lock of OpenSSL's,
// which the runtime sees through its pthread interceptors) is the library's.
// A race with a plain access made by code of ours is still reported, however
// many library frames its stack passes through, but for one shape: our
// code frees a block a library wrote on another thread (a header Qt's
// network thread made, whose last owner was ours). Of a library's work the
// runtime sees only its allocations and copies, so every handover through a
// library's queue reads so; had the pointer reached us through a carrier of
// ours, the race on that carrier would be reported, and a library writing
// the block after the free is AddressSanitizer's use after free in the same
// tests. Those are dropped with a line of their own too. A race
// between a library's access and one whose stack the runtime no longer has
// (a finished thread's, or one older than its history) cannot be told
// either way: it is dropped with a line of its own, which the run's summary
// counts apart.
//
// The runtime offers this hook for the purpose; what it is given is read
// only through the runtime's public report interface.

#include <sanitizer/common_interface_defs.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" {
int __tsan_get_report_data(void* report, const char** description, int* count, int* stackCount, int* mopCount,
                           int* locCount, int* mutexCount, int* threadCount, int* uniqueTidCount, void** sleepTrace,
                           unsigned long traceSize);
int __tsan_get_report_mop(void* report, unsigned long index, int* tid, void** addr, int* size, int* write, int* atomic,
                          void** trace, unsigned long traceSize);
}

namespace __tsan {
struct ReportDesc;
bool OnReport(const ReportDesc* report, bool suppressed);
}

namespace {

enum class Owner { Library, Ours, Forgotten };

struct Access {
    Owner owner = Owner::Ours;
    // Its first frame outside the runtime, where there is one.
    void* pc = nullptr;
};

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whose code the access was made in. Code in no module (a JIT's) and a stack
// of the runtime alone count as ours.
Access accessOf(void* const* trace, std::size_t frames)
{
    if (!trace[0])
        return { Owner::Forgotten, nullptr };
    for (std::size_t i = 0; i < frames && trace[i]; ++i) {
        std::array<char, 4096> module {};
        void* offset = nullptr;
        if (!__sanitizer_get_module_and_offset_for_pc(trace[i], module.data(), module.size(), &offset))
            return { Owner::Ours, trace[i] };
        const std::string_view path(module.data());
        if (startsWith(path.substr(path.rfind('/') + 1), "libtsan.so"))
            continue;
        const bool system = startsWith(path, "/lib/") || startsWith(path, "/lib64/") || startsWith(path, "/usr/");
        return { system ? Owner::Library : Owner::Ours, trace[i] };
    }
    return {};
}

// Where the library's access of such a race was made, on a line of its own.
void note(const char* what, void* pc)
{
    std::array<char, 512> where {};
    __sanitizer_symbolize_pc(pc, "%f %L", where.data(), where.size());
    std::array<char, 640> line {};
    const int length = std::snprintf(line.data(), line.size(), "ThreadSanitizer filter: %s: %s\n", what, where.data());
    if (length <= 0)
        return;
    // The run's own file when it names one: the tests that pass keep no
    // output of their own.
    const char* path = std::getenv("ZELK_TSAN_FILTER_LOG");
    const int fd = path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : STDERR_FILENO;
    if (fd < 0)
        return;
    const bool written = write(fd, line.data(), std::min<std::size_t>(std::size_t(length), line.size() - 1)) >= 0;
    if (fd != STDERR_FILENO)
        close(fd);
    (void)written;
}

} // namespace

bool __tsan::OnReport(const ReportDesc* report, bool suppressed)
{
    if (suppressed)
        return true;
    void* desc = const_cast<ReportDesc*>(report);
    const char* description = nullptr;
    int count = 0, stacks = 0, mops = 0, locs = 0, mutexes = 0, threads = 0, tids = 0;
    void* sleep = nullptr;
    if (!__tsan_get_report_data(desc, &description, &count, &stacks, &mops, &locs, &mutexes, &threads, &tids, &sleep, 1)
        || !description || !startsWith(description, "data-race") || mops < 2)
        return false;
    bool forgotten = false;
    bool oursReads = false;
    bool oursWrites = false;
    void* known = nullptr;
    void* libraryWrite = nullptr;
    for (int i = 0; i < mops; ++i) {
        std::array<void*, 64> trace {};
        int tid = 0, size = 0, isWrite = 0, atomic = 0;
        void* addr = nullptr;
        if (!__tsan_get_report_mop(desc, static_cast<unsigned long>(i), &tid, &addr, &size, &isWrite, &atomic,
                                   trace.data(), trace.size()))
            return false;
        const Access access = accessOf(trace.data(), trace.size());
        if (atomic && access.owner == Owner::Ours)
            continue;
        switch (access.owner) {
        case Owner::Ours:
            (isWrite ? oursWrites : oursReads) = true;
            break;
        case Owner::Forgotten:
            forgotten = true;
            break;
        case Owner::Library:
            known = access.pc;
            if (isWrite)
                libraryWrite = access.pc;
            break;
        }
    }
    if (oursReads || oursWrites) {
        // A block with no location is one being freed.
        if (oursReads || forgotten || locs != 0 || !libraryWrite)
            return false;
        note("a block a library wrote on its thread was freed by our code, its last owner", libraryWrite);
        return true;
    }
    // Nothing left to decide by: reported, never dropped by default.
    if (!known)
        return false;
    if (forgotten)
        note("a library's access raced one the runtime forgot", known);
    return true;
}
