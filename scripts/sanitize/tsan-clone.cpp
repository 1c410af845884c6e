// A child that shares its parent's memory is started past ThreadSanitizer's
// own `clone`, linked into every executable of a thread-sanitized build (see
// the top CMakeLists.txt).
//
// GCC 12's runtime takes its locks before any clone (its thread registry
// among them) and has the child run its after-fork step, which releases
// them and resets its table of descriptors. After a fork that is the child's
// own copy; a child started with CLONE_VM (QProcess starts every program so,
// through vfork-like clones) releases the parent's, and the parent then
// releases them a second time once the child has gone to its program. A
// thread reporting a race meanwhile loses the registry lock it took and the
// runtime ends the process on its own check ("CHECK failed:
// sanitizer_mutex.h:301 ... kWriterLock"), before any suppression or report
// filter is asked. Such a child runs the parent's memory until its exec, as
// glibc's posix_spawn does: nothing of the runtime's is locked for it, nor
// released in it. Every other clone goes to the runtime as before.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>

namespace {

using Clone = int (*)(int (*)(void*), void*, int, void*, ...);

Clone resolve(void* handle)
{
    const auto found = handle ? reinterpret_cast<Clone>(dlsym(handle, "clone")) : nullptr;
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
    if (!(flags & CLONE_VM)) {
        static const Clone runtime = resolve(RTLD_NEXT);
        return runtime(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    static const Clone libc = resolve(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD));
    return libc(fn, stack, flags, arg, parentTid, tls, childTid);
}
