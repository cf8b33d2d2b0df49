// MmGetSystemRoutineAddress. The kernel's exports are the C-named symbols of this
// library, so its dynamic symbol table is the name table: every routine and variable the
// kernel provides can be found, and nothing of Linux's. Tests may hide a name to exercise
// a driver's fallback.
#include <dlfcn.h>

#include <mutex>
#include <set>
#include <string>

#include "nt/mm.h"

namespace {

std::mutex gRoutinesLock;
std::set<std::string> gHidden;

// This library, found once: the loader's searches for it take its lock and walk every loaded
// object, and drivers look routines up on hot paths (each page allocation asks for one).
struct TThisLibrary {
    void *Handle = nullptr; // held for the process's life: the library is never unloaded
    void *Base = nullptr;
    TThisLibrary() {
        Dl_info mine{};
        if (!dladdr(reinterpret_cast<void *>(&MmGetSystemRoutineAddress), &mine))
            return;
        Base = mine.dli_fbase;
        Handle = dlopen(mine.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    }
};

const TThisLibrary &ThisLibrary() {
    static const TThisLibrary library;
    return library;
}

bool InThisLibrary(void *symbol) {
    Dl_info found{};
    return dladdr(symbol, &found) && found.dli_fbase == ThisLibrary().Base;
}

} // namespace

namespace tvnt {
void MmHideSystemRoutine(const char *name, bool hidden) {
    std::lock_guard guard(gRoutinesLock);
    if (hidden)
        gHidden.insert(name);
    else
        gHidden.erase(name);
}
} // namespace tvnt

extern "C" PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName) {
    if (!SystemRoutineName || !SystemRoutineName->Buffer || SystemRoutineName->Length == 0)
        return nullptr;
    std::string name;
    for (USHORT i = 0; i < SystemRoutineName->Length / sizeof(WCHAR); ++i) {
        WCHAR c = SystemRoutineName->Buffer[i];
        // Exported names are identifiers.
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
            return nullptr;
        name.push_back(static_cast<char>(c));
    }
    {
        std::lock_guard guard(gRoutinesLock);
        if (gHidden.count(name))
            return nullptr;
    }
    void *self = ThisLibrary().Handle;
    if (!self)
        return nullptr;
    void *own = dlsym(self, name.c_str());
    if (!own || !InThisLibrary(own))
        return nullptr;
    // The global lookup gives the address everyone else uses: a program's copy of a
    // variable, or its canonical address of a routine.
    void *global = dlsym(RTLD_DEFAULT, name.c_str());
    return global ? global : own;
}
