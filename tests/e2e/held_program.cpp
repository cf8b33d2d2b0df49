/*
 * Runs a program as a ptrace child and drives it from one system call stop to the next, so that it
 * can be frozen just before a send takes place. The constructor forks, waits for the stop at the
 * exec and sets the trace options; RunUntilSend then polls the known threads, checks each system
 * call stop and passes the other stops to Resume. Resume keeps the thread set current, and Kill
 * uses that set to reap. The kernel takes ptrace requests only from the tracing thread, so
 * construct and run the object on the same thread.
 */
#include "held_program.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

// SIGTRAP is 5, so these stops report 133 and differ from a plain trap.
constexpr int SyscallStop = SIGTRAP | 0x80; // with PTRACE_O_TRACESYSGOOD

bool IsSend(unsigned long long nr) {
    return nr == SYS_sendmsg || nr == SYS_sendto || nr == SYS_sendmmsg || nr == SYS_write || nr == SYS_writev;
}

} // namespace

HeldProgram::HeldProgram(const std::string &folder, const std::string &program, const std::vector<std::string> &args) {
    Leader = ::fork();
    if (Leader == 0) {
        // Stopped at the exec until the test lets it go; it dies with the test.
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ExecProgram(folder, program, args, STDERR_FILENO, STDERR_FILENO);
    }
    if (Leader < 0)
        return;
    int status = 0;
    // A child that ended before its exec stop fails this test; Leader then becomes -1 and
    // RunUntilSend returns false.
    if (::waitpid(Leader, &status, __WALL) != Leader || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, Leader, nullptr,
                 (void *)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL)) != 0) {
        Kill();
        return;
    }
    Threads.insert(Leader);
}

HeldProgram::~HeldProgram() {
    Kill();
}

bool HeldProgram::SendsOnSocket(pid_t tid) const {
    // Entry and exit of a call stop with the same signal; only at the entry has nothing been sent
    // yet.
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, (void *)sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY || !IsSend(info.entry.nr))
        return false;
    std::error_code error;
    std::string target = std::filesystem::read_symlink(
                             "/proc/" + std::to_string(Leader) + "/fd/" + std::to_string(info.entry.args[0]), error)
                             .string();
    // The link of a socket reads like "socket:[4711]", which tells a write to a socket from one to
    // a file or pipe.
    return !error && target.rfind("socket:", 0) == 0;
}

bool HeldProgram::Resume(pid_t tid, int status) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
        Threads.erase(tid);
        return tid != Leader;
    }
    if (!WIFSTOPPED(status))
        return true;
    int signal = WSTOPSIG(status);
    // A clone event carries the new thread's id, which must join Threads to be waited for and
    // resumed.
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_CLONE << 8))) {
        unsigned long thread = 0;
        if (::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &thread) == 0)
            Threads.insert((pid_t)thread);
        signal = 0;
    } else if (signal == SyscallStop || signal == SIGTRAP || (signal == SIGSTOP && tid != Leader)) {
        signal = 0; // the tracer's own stops, and a new thread's first stop
    }
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, (void *)(long)signal);
    // Signals not zeroed above are delivered to the program as usual.
    return true;
}

bool HeldProgram::RunUntilSend(const std::function<bool()> &ready, int timeoutMilliseconds) {
    if (Leader <= 0)
        return false;
    // Each thread is waited for on its own: a wait for any child would take the test's others.
    for (pid_t tid : Threads)
        ::ptrace(PTRACE_SYSCALL, tid, nullptr, nullptr);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (std::chrono::steady_clock::now() < until) {
        bool stopped = false;
        // A copy, because Resume adds and erases threads during the loop.
        for (pid_t tid : std::set<pid_t>(Threads)) {
            int status = 0;
            if (::waitpid(tid, &status, __WALL | WNOHANG) != tid)
                continue;
            stopped = true;
            // ready() is asked only at a socket send; on true the thread is not resumed.
            if (WIFSTOPPED(status) && WSTOPSIG(status) == SyscallStop && SendsOnSocket(tid) && ready())
                return true;
            if (!Resume(tid, status))
                return false;
        }
        if (!stopped)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void HeldProgram::Kill() {
    if (Leader <= 0)
        return;
    ::kill(Leader, SIGKILL);
    // The leader is reaped only after its other threads.
    for (pid_t tid : Threads)
        if (tid != Leader)
            ::waitpid(tid, nullptr, __WALL);
    ::waitpid(Leader, nullptr, __WALL);
    Threads.clear();
    // Makes a second Kill, such as the destructor's, return at once.
    Leader = -1;
}

} // namespace e2e
