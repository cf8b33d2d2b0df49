// Bug checks: the kernel stops. Here that is a message on stderr and abort(), so a test
// can catch it as a death and a developer gets a core file.
#include <cstdio>
#include <cstdlib>

#include "internal/ke.h"

namespace tvnt::internal {

void KiBugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4, const char *why) {
    std::fprintf(stderr, "*** STOP: 0x%08X (0x%016lX, 0x%016lX, 0x%016lX, 0x%016lX)%s%s\n", code, (unsigned long)p1,
                 (unsigned long)p2, (unsigned long)p3, (unsigned long)p4, why ? "\n*** " : "", why ? why : "");
    std::fflush(stderr);
    std::abort();
}

} // namespace tvnt::internal

extern "C" {

VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR BugCheckParameter1, ULONG_PTR BugCheckParameter2,
                  ULONG_PTR BugCheckParameter3, ULONG_PTR BugCheckParameter4) {
    tvnt::internal::KiBugCheck(BugCheckCode, BugCheckParameter1, BugCheckParameter2, BugCheckParameter3,
                               BugCheckParameter4, nullptr);
}

VOID KeBugCheck(ULONG BugCheckCode) {
    tvnt::internal::KiBugCheck(BugCheckCode, 0, 0, 0, 0, nullptr);
}

} // extern "C"
