/*
 * Keeps one thread's id in an atomic and compares callers with it; until SetMainThread runs, the
 * id is empty and every thread passes the check.
 */
#include "main_thread.h"

#include "component_error.h"

#include <atomic>
#include <thread>

namespace tvui {

namespace {
std::atomic<std::thread::id> MainThreadId{};
}

void SetMainThread() {
    MainThreadId.store(std::this_thread::get_id());
}

bool IsMainThread() {
    std::thread::id main = MainThreadId.load();
    return main == std::thread::id() || main == std::this_thread::get_id();
}

void CheckMainThread(const char *what) {
    if (!IsMainThread())
        throw EThreadError(std::string(what) + " must be called on the main thread");
}

} // namespace tvui
