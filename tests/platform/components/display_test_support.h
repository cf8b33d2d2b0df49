// What the window tests share: the application opened once per program on the display that
// scripts/test started (a test without a display is skipped, and fails under CI=true), and a
// wait for events that never sleeps a fixed time.
#pragma once

#include "components/loop/application.h"
#include "components/loop/component_error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace tvui::testing {

// Opens the application once; answers why it could not (empty when it could).
inline const std::string &OpenDisplay() {
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        try {
            Application.Initialize();
        } catch (const EDisplayError &e) {
            failure = e.what();
        }
    }
    return failure;
}

inline bool UnderCi() {
    const char *ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

#define TVUI_NEED_DISPLAY()                                                                                            \
    do {                                                                                                               \
        const std::string &failure_ = ::tvui::testing::OpenDisplay();                                                  \
        if (failure_.empty())                                                                                          \
            break;                                                                                                     \
        if (::tvui::testing::UnderCi())                                                                                \
            FAIL() << failure_ << ": the window tests need the display scripts/test starts";                           \
        GTEST_SKIP() << failure_;                                                                                      \
    } while (0)

// Handles events until done() holds; false after the time limit (a busy machine gets 20 s).
inline bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Application.ProcessMessages();
        if (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tvui::testing
