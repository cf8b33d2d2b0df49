// A program run under ptrace, held at the first thing it sends on a socket once a condition
// holds: a test can then kill it at a known step of its talk with the machine instead of at a
// guessed time.
#pragma once

#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace e2e {

class HeldProgram {
public:
    HeldProgram(const std::string &folder, const std::string &program, const std::vector<std::string> &args);
    ~HeldProgram(); // Kill()
    HeldProgram(const HeldProgram &) = delete;
    HeldProgram &operator=(const HeldProgram &) = delete;

    // Lets the program run until one of its threads is about to send on a socket while ready()
    // holds; that thread, and so the program, goes no further. False when the program ended or
    // the time ran out first.
    bool RunUntilSend(const std::function<bool()> &ready, int timeoutMilliseconds);
    // SIGKILL, and every thread reaped.
    void Kill();
    pid_t Pid() const { return Leader; }

private:
    // Where a stopped thread goes on; false when the program has ended.
    bool Resume(pid_t tid, int status);
    bool SendsOnSocket(pid_t tid) const;

    pid_t Leader = -1;
    std::set<pid_t> Threads;
};

} // namespace e2e
