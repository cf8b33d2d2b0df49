// Polling for something other threads of the engine bring about, in real time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls done every 2 ms until it holds (true) or ms have passed (false).
inline bool WaitFor(const std::function<bool()> &done, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
