/*
 * Plays sounds through a library looked up at run time, so its absence only makes the call return
 * false. The first call loads it and makes the context that later calls share.
 */
#include "sound.h"

#include <dlfcn.h>

#include <mutex>

namespace mgr {
namespace {

// The library's documented calls; its context is made once and kept for the process.
struct TCanberra {
    using Create = int (*)(void **);
    using Play = int (*)(void *, uint32_t, ...);
    void *Context = nullptr;
    Play PlayFull = nullptr;

    TCanberra() {
        void *library = ::dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        auto create = reinterpret_cast<Create>(::dlsym(library, "ca_context_create"));
        PlayFull = reinterpret_cast<Play>(::dlsym(library, "ca_context_play"));
        // A null Context is the failure mark PlaySoundFile tests, so a missing function ends there
        // too.
        if (!create || !PlayFull || create(&Context) != 0)
            Context = nullptr;
    }
};

} // namespace

bool PlaySoundFile(const std::string &path) {
    static TCanberra canberra;
    static std::mutex lock;
    if (!canberra.Context || path.empty())
        return false;
    std::lock_guard<std::mutex> guard(lock);
    // The properties are name and value pairs, ended by the null pointer.
    return canberra.PlayFull(canberra.Context, 0, "media.filename", path.c_str(), nullptr) == 0;
}

} // namespace mgr
