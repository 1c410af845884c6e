// A child that would share its parent's memory gets a copy of it instead;
// linked into every executable of a thread-sanitized build (see the top
// CMakeLists.txt).
//
// GCC 12's runtime treats every clone child as a fork child: it takes its
// locks (the thread registry among them) before the clone, and the child's
// after-fork step releases them and, with other threads about, stops
// checking its thread. A child started with CLONE_VM (QProcess starts every
// program so) does that to the parent's memory: a thread reporting a race
// loses the registry lock and dies on the runtime's own check
// ("sanitizer_mutex.h:301 ... kWriterLock") before any suppression or filter
// is asked, and the thread that started the child goes unchecked for good.
// A fork child is what the runtime expects, as its own vfork interceptor
// makes of vfork; CLONE_VFORK still holds the parent until the exec. The
// price is a fork's page-table copy at each start (a tenth of a second in a
// large process). Threads, and children sharing signal handlers (which need
// CLONE_VM), go to the runtime unchanged.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>

namespace {

using Clone = int (*)(int (*)(void*), void*, int, void*, ...);

// The runtime's own, next after the executable.
Clone runtimeClone()
{
    const auto found = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if (!found) {
        static const char message[] = "clone could not be found\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        std::abort();
    }
    return found;
}

} // namespace

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    // The optional arguments, as the kernel reads them by the flags.
    va_list rest;
    va_start(rest, arg);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & CLONE_VM) && !(flags & CLONE_SIGHAND))
        flags &= ~CLONE_VM;
    static const Clone runtime = runtimeClone();
    return runtime(fn, stack, flags, arg, parentTid, tls, childTid);
}
