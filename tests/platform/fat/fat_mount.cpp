/*
 * Runs the driver as a child process over an image file and drives the outside tools through a
 * shell. A mount counts as up once the folder's device number changes, and only then is the
 * child's pid kept. That pid is the state the other calls share: Unmount, Stop and Kill each reap
 * the child and set it back to -1, so a later call, such as the destructor's, does nothing.
 */
#include "fat_mount.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fattest {

// Appends to *out without clearing it, so a caller that reuses a string clears it first. The
// redirection goes at the end of the text and so covers only the last command of a pipeline.
// Returns -1 when the shell did not exit normally.
int Shell(const std::string &command, std::string *out) {
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (out != nullptr)
            out->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempFolder::TempFolder(const std::string &base) {
    std::string pattern = base + "/tvfat-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
        Folder = pattern;
}

TempFolder::~TempFolder() {
    if (!Folder.empty())
        Shell("rm -rf '" + Folder + "'");
}

FatMount::FatMount(const std::string &image, const std::string &folder, const std::string &options) : Folder(folder) {
    mkdir(folder.c_str(), 0755);
    struct stat before {};
    // The device number before the mount, against which the loop below compares.
    stat(folder.c_str(), &before);
    pid_t child = fork();
    if (child == 0) {
        execl(TVFAT_PROGRAM, TVFAT_PROGRAM, "-o", options.c_str(), image.c_str(), folder.c_str(), (char *)nullptr);
        // Reached only when execl fails; the wait loop then reaps the child and Pid stays -1.
        _exit(127);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        struct stat now {};
        if (stat(folder.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
            Pid = child;
            return;
        }
        if (waitpid(child, nullptr, WNOHANG) == child)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

FatMount::~FatMount() {
    Unmount();
}

int FatMount::Unmount() {
    if (Pid <= 0)
        return -1;
    Shell("fusermount3 -u '" + Folder + "'");
    int status = 0;
    waitpid(Pid, &status, 0);
    Pid = -1;
    // A driver ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int FatMount::Stop(int signal) {
    if (Pid <= 0)
        return -1;
    kill(Pid, signal);
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(Pid, &status, WNOHANG) != Pid) {
        if (std::chrono::steady_clock::now() >= until) {
            Kill();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void FatMount::Kill() {
    if (Pid <= 0)
        return;
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
    Shell("fusermount3 -u -z '" + Folder + "'");
}

bool MakeImage(const std::string &image, int bits, unsigned clusterBytes, unsigned long kib) {
    // mkfs.fat -C creates the file itself, so an image left from an earlier round has to go first.
    // The -s option counts 512-byte sectors: clusters of 4096 bytes give 8.
    unlink(image.c_str());
    return Shell("mkfs.fat -F " + std::to_string(bits) + " -S 512 -s " + std::to_string(clusterBytes / 512) +
                 " -n TESTVOL -C '" + image + "' " + std::to_string(kib)) == 0;
}

} // namespace fattest
