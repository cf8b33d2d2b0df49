/*
 * Keeps one host process running on a scratch folder: Start launches it, and the destructor ends
 * it by the process id in host.pid before the Scratch member removes the folder.
 */
#include "bench_machine.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "machine_starter.h"

BenchMachine::BenchMachine() : Scratch("/tmp", "tvbench-control"), Root(Scratch.Path()) {}

BenchMachine::~BenchMachine() {
    if (Root.empty())
        return;
    std::ifstream pidFile(Root + "/host.pid");
    long pid = 0;
    if (pidFile >> pid && ::kill((pid_t)pid, SIGTERM) == 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Signal 0 only tests whether the process still exists; the wait gives up after 30
        // seconds.
        while (::kill((pid_t)pid, 0) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool BenchMachine::Start() {
    if (Root.empty())
        return false;
    ::setenv("TELLVANE_HOME", Root.c_str(), 1);
    return tvhost::StartMachine(Root, std::string(TV_BINARY_DIR) + "/bin/tellvane-host");
}
