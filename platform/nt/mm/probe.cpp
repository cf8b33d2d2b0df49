// Probes read one byte per page and catch the fault as a kernel's exception table would: a
// SIGSEGV or SIGBUS raised while this thread probes jumps back into the probe. A fault
// anywhere else puts the previous disposition back and lets the instruction fault again,
// so real crashes reach whatever handled them before (the sanitizers' reports, a core).
// ThreadSanitizer does not survive a jump out of its signal wrapper, so its builds ask
// Linux instead, one page at a time through a pipe (slow, and the same answers).
#include "mm/probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#define TV_PROBE_THROUGH_PIPE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TV_PROBE_THROUGH_PIPE 1
#endif
#endif

namespace tvnt::internal {
namespace {

// The byte probed for page i of a range: its first byte, then the start of each page.
inline ULONG_PTR ProbedByte(const void *first, ULONG i) {
    ULONG_PTR start = reinterpret_cast<ULONG_PTR>(first);
    return i == 0 ? start : (start & ~ULONG_PTR(PAGE_SIZE - 1)) + ULONG_PTR(i) * PAGE_SIZE;
}

#ifndef TV_PROBE_THROUGH_PIPE
// Static TLS, as the whole library uses: the handler reads it without calling the loader.
thread_local sigjmp_buf *tProbe = nullptr;
struct sigaction gPrevious[2]; // SIGSEGV, SIGBUS

void OnFault(int signal, siginfo_t *info, void *) {
    if (sigjmp_buf *probe = tProbe) {
        tProbe = nullptr;
        siglongjmp(*probe, 1);
    }
    sigaction(signal, &gPrevious[signal == SIGBUS], nullptr);
    if (info == nullptr || info->si_code <= 0)
        raise(signal); // sent, not a fault: nothing would raise it again
}

void Install() {
    struct sigaction action = {};
    action.sa_sigaction = OnFault;
    // No deferral: a probe leaves by siglongjmp without saving the mask, so the signal
    // must not be blocked while the handler runs.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &gPrevious[0]);
    sigaction(SIGBUS, &action, &gPrevious[1]);
}

// Not instrumented: a probe is meant to touch bytes the sanitizers may know nothing of.
__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) bool Touch(const volatile char *first,
                                                                                    ULONG pages, const void **failed) {
    const volatile char *volatile at = first; // volatile itself: read after the jump back
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        *failed = const_cast<const char *>(at);
        return false;
    }
    tProbe = &jump;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    for (ULONG i = 0; i < pages; ++i) {
        at = reinterpret_cast<const volatile char *>(ProbedByte(const_cast<const char *>(first), i));
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        (void)*at;
    }
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    tProbe = nullptr;
    return true;
}

#else
// write() fails with EFAULT for an address the process cannot read, and touches nothing.
std::mutex gPipeLock;
int gPipe[2] = {-1, -1};

bool Readable(const void *address) {
    std::lock_guard guard(gPipeLock);
    if (gPipe[0] < 0 && pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    if (write(gPipe[1], address, 1) != 1)
        return false;
    char drain;
    return read(gPipe[0], &drain, 1) == 1;
}

bool AskLinux(const char *first, ULONG pages, const void **failed) {
    for (ULONG i = 0; i < pages; ++i) {
        const char *at = reinterpret_cast<const char *>(ProbedByte(first, i));
        if (!Readable(at)) {
            *failed = at;
            return false;
        }
    }
    return true;
}
#endif

} // namespace

bool MmProbePages(const void *first, ULONG pages, const void **failed) {
    const void *ignored = nullptr;
#ifdef TV_PROBE_THROUGH_PIPE
    return AskLinux(static_cast<const char *>(first), pages, failed != nullptr ? failed : &ignored);
#else
    static const bool installed = (Install(), true); // once; later probes only test the guard
    (void)installed;
    return Touch(static_cast<const volatile char *>(first), pages, failed != nullptr ? failed : &ignored);
#endif
}

bool MmProbeByte(const void *address) {
    return MmProbePages(address, 1, nullptr);
}

} // namespace tvnt::internal
