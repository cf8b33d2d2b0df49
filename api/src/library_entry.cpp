// The loader here calls no library entry point, so the library's own load and unload
// hooks stand in for it and call DllMain as Windows would.
#include "tvapi_internal.h"

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

__attribute__((constructor)) void LibraryAttach() {
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}
__attribute__((destructor)) void LibraryDetach() {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}

} // namespace
