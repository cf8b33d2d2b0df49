// What every whole-program test needs: a state folder of its own, a machine process started
// in it and stopped at the end, and runs of the real programs with their output and exit code.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace e2e {

// The programs of this build tree.
std::string ProgramPath(const std::string &name); // bin/NAME
std::string ClientPath();                         // the test's own tvapi client
// How the engine names a file of the host: the host's root is drive C:.
std::string WindowsPath(const std::string &linuxPath);

// The child's side of a spawn: TELLVANE_HOME set to folder, standard input from /dev/null,
// the given output and error, as the user uid when given; then the program.
[[noreturn]] void ExecProgram(const std::string &folder, const std::string &program,
                              const std::vector<std::string> &args, int out, int err, uid_t uid = (uid_t)-1);

struct ProgramResult {
    int Code = -1; // the exit code; -1 when it did not exit by itself in time
    std::string Out;
    std::string Err;
};

// Runs a program to its end with TELLVANE_HOME set to folder, as the user uid when given
// (the test then runs as root).
ProgramResult RunProgram(const std::string &folder, const std::string &program, const std::vector<std::string> &args,
                         uid_t uid = (uid_t)-1);
inline ProgramResult Tvcmd(const std::string &folder, const std::vector<std::string> &args, uid_t uid = (uid_t)-1) {
    return RunProgram(folder, ProgramPath("tvcmd"), args, uid);
}

// The exit code of a child once it ends; -1 when it did not end by itself within the time (it
// is then killed and reaped) or ended by a signal.
int WaitExit(pid_t pid, int timeoutMilliseconds);
// Whether the process ended within the time (it need not be a child); the machine's pid as its
// state folder's host.pid names it (0 when none).
bool WaitGone(pid_t pid, int timeoutMilliseconds);
pid_t PidOnFile(const std::string &folder);

// The name and label of the file system on drive X of the machine of folder, asked from
// this process as a tool asks it; false when none answers.
bool FileSystemOf(const std::string &folder, char letter, std::string &name, std::string &label);

// A program left running: its standard output is read line by line.
class Background {
public:
    Background(const std::string &folder, const std::string &program, const std::vector<std::string> &args);
    ~Background();
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;
    // The next line without its line break; empty at the end or after the time limit.
    std::string ReadLine(int timeoutMilliseconds = 20000);
    // Waits for the exit (killing it after the limit): the exit code and the rest of its output.
    ProgramResult Finish(int timeoutMilliseconds = 20000);

private:
    pid_t Pid = -1;
    int OutFd = -1;
    std::string Pending;
    std::string ErrPath;
};

// The machine of one state folder, run as a child of the test.
class Machine {
public:
    // clockRate speeds the kernel's clock up, so that its waits cost little real time.
    explicit Machine(std::string folder, std::string program = ProgramPath("tellvane-host"), double clockRate = 10);
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;
    // Starts it and waits until its socket answers.
    bool Start();
    // SIGTERM (a system shutdown) and the wait for the exit; the wait status.
    int Stop();
    bool Running() const { return Pid > 0; }

private:
    std::string Folder;
    std::string Program;
    double ClockRate;
    pid_t Pid = -1;
};

// Each test: a fresh temporary folder with the state folder inside it; at the end every
// machine of that folder is stopped (also one a tool started) and the folder removed.
class E2eTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string HostLog() const;
    // Starts the test's machine in Folder; fails the test when it does not answer.
    void StartMachine();
    // SIGTERM to the test's machine; expects a clean exit with host.pid gone.
    void StopMachine();
    // tvcmd status LETTER once it succeeds (the engine makes its auto volumes on a work item after
    // it started), or its last failure after 20 s.
    ProgramResult StatusOnceMade(const std::string &letter);

    std::string Root;   // the test's temporary folder
    std::string Folder; // TELLVANE_HOME
    Machine *Host = nullptr;
};

} // namespace e2e
