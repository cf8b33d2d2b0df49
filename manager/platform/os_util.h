// The operating-system services of the manager behind one object, so that windows and the disk
// model never call the system for them: the dark preference, the administrator test, names,
// data folders, metrics and locale, disk and memory figures, file times, opening documents and
// folders, sounds and restarting the manager.
#pragma once

#include "command_line.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace mgr {

using TDateTime = std::chrono::system_clock::time_point;

struct TIconSize {
    int Width = 0, Height = 0;
};

class TOSUtil {
public:
    virtual ~TOSUtil() = default;

    virtual bool IsDarkTheme() = 0;
    // The luminance of the system window colour is below one half.
    bool IsDarkColor();
    // 0x00BBGGRR: (0.2126 R + 0.7152 G + 0.0722 B) / 255 below 0.5.
    static bool IsDarkColorValue(int32_t color);
    virtual bool IsAdmin() = 0;
    virtual std::string GetUserName() = 0;
    virtual std::string GetComputerName() = 0;
    virtual std::string GetUserDataFolder() = 0;
    virtual std::string GetCommonDataFolder() = 0;
    virtual TIconSize GetMiniIconSize() = 0;
    // 1 Monday to 7 Sunday.
    virtual int GetFirstDayOfWeek() = 0;
    virtual bool GetDiskFreeSpace(const std::string &path, uint64_t &free, uint64_t &total) = 0;
    virtual bool IsFolderWritable(const std::string &folder) = 0;
    virtual std::string ExpandEnvironment(const std::string &text) = 0;
    virtual bool GetFileTimes(const std::string &path, TDateTime &created, TDateTime &modified, int64_t &size) = 0;
    virtual bool GetMemoryStatus(uint64_t &available, uint64_t &total) = 0;
    virtual bool OpenDocument(const std::string &path) = 0;
    virtual bool RevealInExplorer(const std::string &path) = 0;
    virtual bool PlaySound(const std::string &fileName) = 0;
    // Starts the program again with "/restart" and the other arguments and ends this process;
    // raises std::system_error when the new process cannot be started.
    virtual void RestartApplication() = 0;
};

// The services on Linux: the desktop through the window layer, the user's XDG folders, the
// drive letters' folders of the machine.
class TPlatformOSUtil : public TOSUtil {
public:
    bool IsDarkTheme() override;
    bool IsAdmin() override;
    std::string GetUserName() override;
    std::string GetComputerName() override;
    std::string GetUserDataFolder() override;
    std::string GetCommonDataFolder() override;
    TIconSize GetMiniIconSize() override;
    int GetFirstDayOfWeek() override;
    bool GetDiskFreeSpace(const std::string &path, uint64_t &free, uint64_t &total) override;
    bool IsFolderWritable(const std::string &folder) override;
    std::string ExpandEnvironment(const std::string &text) override;
    bool GetFileTimes(const std::string &path, TDateTime &created, TDateTime &modified, int64_t &size) override;
    bool GetMemoryStatus(uint64_t &available, uint64_t &total) override;
    bool OpenDocument(const std::string &path) override;
    bool RevealInExplorer(const std::string &path) override;
    bool PlaySound(const std::string &fileName) override;
    void RestartApplication() override;
};

// The process-wide object, made on first use.
TOSUtil &GetOSUtil();

// The host path of a path the manager names: "X:" or "X:\rest" is inside the drive letter's
// folder ("\" becoming "/"), anything else stays as it is.
std::string HostPath(const std::string &path);
// The common data folder, then the company and the product in lower case where not empty.
std::string BuildDataFolderPath(const std::string &company, const std::string &product);
// The letters A to Z that inUse refuses; GetFreeDriveLetters asks whether the letter's folder
// holds a mounted drive.
std::set<char> FreeDriveLetters(const std::function<bool(char)> &inUse);
std::set<char> GetFreeDriveLetters();
bool IsWindows8OrLater();
bool GetNumaHighestNode(uint32_t &node);
// Reads the nodes from a folder laid out as /sys/devices/system/node.
bool NumaHighestNodeIn(const std::string &folder, uint32_t &node);
std::string GetProductVersion();
int64_t GetFileSizeOnDisk(const std::string &path);
// 1 Monday to 7 Sunday for the named locale ("" is the user's); 1 when it cannot be read.
int FirstDayOfWeekOf(const std::string &localeName);
// The argument vector of a restart: the program, "/restart", then every other argument except
// one that reads /restart in either case. Arguments need no quoting in a vector.
TParams RestartArguments(const TParams &arguments);
// The arguments of this process, argument 0 first.
TParams ProcessArguments();

} // namespace mgr
