/*
 * Answers questions about the machine, the user and files from system calls, /proc, /sys, the
 * locale and the toolkit. Functions that measure, test or open a file named by the caller pass its
 * path through HostPath first, so drive-letter paths work there. A restart reads the process's own
 * arguments, puts the restart switch among them and spawns the same executable, which then waits
 * for this process to give up the instance lock.
 */
#include "os_util.h"

#include "sound.h"
#include "user_volume.h"

#include "components/controls/shell_services.h"
#include "components/controls/window_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <shlobj.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sysinfoapi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

extern char **environ;

namespace mgr {
namespace {

TDateTime FromTimespec(int64_t seconds, int64_t nanoseconds) {
    return TDateTime(std::chrono::duration_cast<TDateTime::duration>(std::chrono::seconds(seconds) +
                                                                     std::chrono::nanoseconds(nanoseconds)));
}

// Makes the folder and its missing parents, mode 0700.
bool MakeFolders(const std::string &folder) {
    // "/a/b" makes "/a" and then "/a/b"; the search starts at 1 to pass over the root. mkdir also
    // fails for a folder that exists, so its result is ignored and the stat below decides.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos)
            break;
    }
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Changes ASCII letters only, so UTF-8 sequences stay whole and the locale has no influence.
std::string Lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
    return text;
}

} // namespace

bool TOSUtil::IsDarkColorValue(int32_t color) {
    double r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    // The weights follow the eye's sensitivity: pure green gives 0.7152 and counts as light, pure
    // red gives 0.2126 and counts as dark.
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 < 0.5;
}

bool TOSUtil::IsDarkColor() {
    return IsDarkColorValue(tvui::GetSysColor(tvui::COLOR_WINDOW));
}

bool TPlatformOSUtil::IsDarkTheme() {
    return tvui::DesktopPrefersDark();
}

bool TPlatformOSUtil::IsAdmin() {
    return IsUserAnAdmin() != FALSE;
}

std::string TPlatformOSUtil::GetUserName() {
    passwd *entry = ::getpwuid(::geteuid());
    return entry && entry->pw_name ? std::string(entry->pw_name).substr(0, 256) : std::string();
}

std::string TPlatformOSUtil::GetComputerName() {
    utsname names;
    if (::uname(&names) != 0)
        return {};
    std::string host = names.nodename;
    // "host.example" gives "host"; a name without a dot is kept whole.
    return host.substr(0, host.find('.'));
}

std::string TPlatformOSUtil::GetUserDataFolder() {
    std::string folder;
    // A relative XDG_DATA_HOME is ignored, and so is a relative HOME, for which the user database
    // stands in. The result is empty when no base is found or the folder cannot be made.
    if (const char *data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        folder = data;
    } else {
        const char *home = std::getenv("HOME");
        passwd *entry = home && home[0] == '/' ? nullptr : ::getpwuid(::getuid());
        std::string base = home && home[0] == '/' ? home : entry ? entry->pw_dir : "";
        if (base.empty())
            return {};
        folder = base + "/.local/share";
    }
    // Trailing slashes go, but a lone "/" stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return MakeFolders(folder) ? folder : std::string();
}

// Root's: only what an administrator put there is read, and no user is asked to make it.
std::string TPlatformOSUtil::GetCommonDataFolder() {
    return "/var/lib";
}

TIconSize TPlatformOSUtil::GetMiniIconSize() {
    return {tvui::GetSystemMetrics(tvui::SM_CXSMICON), tvui::GetSystemMetrics(tvui::SM_CYSMICON)};
}

int TPlatformOSUtil::GetFirstDayOfWeek() {
    // The empty name selects the locale set in the environment.
    return FirstDayOfWeekOf("");
}

// Returns 1 for Monday to 7 for Sunday, and Monday when the locale cannot be loaded or its data
// are out of range.
int FirstDayOfWeekOf(const std::string &localeName) {
    locale_t locale = ::newlocale(LC_TIME_MASK, localeName.c_str(), (locale_t)0);
    if (!locale)
        return 1;
    // glibc: the week's first day counted from the day that week-1stday names (a Sunday,
    // 19971130, or a Monday, 19971201), 1 being that day.
    int first = (unsigned char)::nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, locale)[0];
    // For this item glibc returns the number itself in place of a pointer, so it must be cast and
    // not read through.
    long base = (long)(intptr_t)::nl_langinfo_l(_NL_TIME_WEEK_1STDAY, locale);
    ::freelocale(locale);
    if (first < 1 || first > 7)
        return 1;
    // With the Sunday base, first 2 gives 1, Monday; with the Monday base, first 1 gives 1 as
    // well. Sunday comes out as 0 and is returned as 7.
    int sundayBased = (first - 1 + (base == 19971201 ? 1 : 0)) % 7; // 0 Sunday .. 6 Saturday
    return sundayBased == 0 ? 7 : sundayBased;
}

bool TPlatformOSUtil::GetDiskFreeSpace(const std::string &path, uint64_t &free, uint64_t &total) {
    struct statvfs st;
    if (::statvfs(HostPath(path).c_str(), &st) != 0)
        return false;
    // f_bavail leaves out the blocks reserved for root, so this is what an ordinary user can still
    // fill. The cast comes before the product to keep it in 64 bits.
    free = (uint64_t)st.f_bavail * st.f_frsize;
    total = (uint64_t)st.f_blocks * st.f_frsize;
    return true;
}

bool TPlatformOSUtil::IsFolderWritable(const std::string &folder) {
    // Really creating a file also covers read-only mounts and access lists, which mode bits do not
    // show. mkstemp replaces the X's in name, so the unlink below hits the file just made.
    std::string name = HostPath(folder) + "/tvm.XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    ::close(fd);
    if (::unlink(name.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot delete the test file \"" + name + "\"");
    return true;
}

// With NOPE unset and HOME=/h, "%NOPE%HOME%" gives "%NOPE/h": the second "%" is left in place and
// opens the next name. A "%" without a partner is copied with the rest of the text.
std::string TPlatformOSUtil::ExpandEnvironment(const std::string &text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find('%', at);
        size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
        if (close == std::string::npos) {
            out += text.substr(at);
            break;
        }
        std::string name = text.substr(open + 1, close - open - 1);
        const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
        out += text.substr(at, open - at);
        if (value) {
            out += value;
            at = close + 1;
        } else {
            out += '%' + name; // an unknown name stays, its closing "%" may open the next
            at = close;
        }
    }
    return out;
}

bool TPlatformOSUtil::GetFileTimes(const std::string &path, TDateTime &created, TDateTime &modified, int64_t &size) {
    struct statx st;
    if (::statx(AT_FDCWD, HostPath(path).c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return false;
    modified = FromTimespec(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    // A file system that keeps no birth time: the last change of the data stands in.
    created = (st.stx_mask & STATX_BTIME) ? FromTimespec(st.stx_btime.tv_sec, st.stx_btime.tv_nsec) : modified;
    size = (int64_t)st.stx_size;
    return true;
}

bool TPlatformOSUtil::GetMemoryStatus(uint64_t &available, uint64_t &total) {
    MEMORYSTATUSEX status{};
    // The call requires the structure's size to be filled in beforehand.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
        available = total = 0;
        return false;
    }
    available = status.ullAvailPhys;
    total = status.ullTotalPhys;
    return true;
}

bool TPlatformOSUtil::OpenDocument(const std::string &path) {
    std::string host = HostPath(path);
    // Text with "://" is taken as a finished URI; anything else is a path and becomes a file URI.
    return tvui::LaunchDefaultForUri(host.find("://") != std::string::npos ? host : tvui::FileUri(host));
}

bool TPlatformOSUtil::RevealInExplorer(const std::string &path) {
    std::string host = HostPath(path);
    if (tvui::ShowItemsInFileManager({tvui::FileUri(host)}))
        return true;
    // Without a file manager that can select the item, its parent folder is opened; for "/file"
    // the slash is at 0 and the parent is "/".
    size_t slash = host.rfind('/');
    return slash != std::string::npos && tvui::LaunchDefaultForUri(tvui::FileUri(slash ? host.substr(0, slash) : "/"));
}

bool TPlatformOSUtil::PlaySound(const std::string &fileName) {
    return PlaySoundFile(HostPath(fileName));
}

// Does not return on success: _exit skips destructors and exit handlers, and the kernel then
// releases the instance lock for the new process. A failed start throws and leaves this process
// running.
void TPlatformOSUtil::RestartApplication() {
    TParams arguments = RestartArguments(ProcessArguments());
    // Holds pointers into arguments, which must stay unchanged until the spawn, and ends with the
    // null that argv needs.
    std::vector<char *> vector;
    for (std::string &argument : arguments)
        vector.push_back(argument.data());
    vector.push_back(nullptr);
    pid_t child = 0;
    // /proc/self/exe starts the running program whatever argument 0 says. posix_spawn returns its
    // error number instead of setting errno.
    int error = ::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, vector.data(), environ);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot start the manager again");
    ::_exit(0);
}

TOSUtil &GetOSUtil() {
    static TPlatformOSUtil util;
    return util;
}

// "c:\data\x" becomes the folder of drive C followed by "/data/x", and "C:" alone that folder.
// Paths without a drive letter come back unchanged, backslashes included.
std::string HostPath(const std::string &path) {
    if (path.size() < 2 || path[1] != ':' ||
        !((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return path;
    std::string rest = path.substr(2);
    for (char &c : rest)
        if (c == '\\')
            c = '/';
    while (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    // Clearing bit 0x20 turns an ASCII letter into upper case.
    std::string folder = DriveFolderPath((char16_t)(path[0] & ~0x20));
    return rest.empty() ? folder : folder + "/" + rest;
}

std::string BuildDataFolderPath(const std::string &company, const std::string &product) {
    std::string path = GetOSUtil().GetCommonDataFolder();
    for (const std::string *part : {&company, &product}) {
        // Skipping empty parts avoids a double slash: "" and "Bar" give "/var/lib/bar".
        if (!part->empty()) {
            path += '/';
            path += Lower(*part);
        }
    }
    return path;
}

std::set<char> FreeDriveLetters(const std::function<bool(char)> &inUse) {
    std::set<char> free;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (!inUse(letter))
            free.insert(letter);
    return free;
}

std::set<char> GetFreeDriveLetters() {
    return FreeDriveLetters([](char letter) {
        std::string folder = DriveFolderPath((char16_t)letter);
        struct stat inside, parent;
        // A letter is in use when its folder lies on another device than its parent, the mark of a
        // mounted file system. A missing folder leaves the letter free.
        return ::stat(folder.c_str(), &inside) == 0 && ::stat((folder + "/..").c_str(), &parent) == 0 &&
               inside.st_dev != parent.st_dev;
    });
}

bool IsWindows8OrLater() {
    return true;
}

// With node0 and node3 present the result is 3; node is left untouched when none is found.
bool NumaHighestNodeIn(const std::string &folder, uint32_t &node) {
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return false;
    bool found = false;
    while (dirent *entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        // Needs "node" and one to five digits; the length limit keeps stoul from overflowing.
        if (name.size() < 5 || name.compare(0, 4, "node") != 0 ||
            name.find_first_not_of("0123456789", 4) != std::string::npos || name.size() > 9)
            continue;
        uint32_t number = (uint32_t)std::stoul(name.substr(4));
        node = found ? std::max(node, number) : number;
        found = true;
    }
    return found;
}

bool GetNumaHighestNode(uint32_t &node) {
    return NumaHighestNodeIn("/sys/devices/system/node", node);
}

std::string GetProductVersion() {
    return TVMGR_PRODUCT_VERSION;
}

int64_t GetFileSizeOnDisk(const std::string &path) {
    struct stat st;
    // st_blocks counts units of 512 bytes whatever the file system's block size, so a sparse file
    // can give less than its length. A failed stat gives 0.
    return ::stat(HostPath(path).c_str(), &st) == 0 ? (int64_t)st.st_blocks * 512 : 0;
}

// {"p", "/hide", "/restart"} gives {"p", "/restart", "/hide"}: an earlier "/restart" is dropped,
// so repeated restarts do not pile it up.
TParams RestartArguments(const TParams &arguments) {
    TParams out;
    out.push_back(arguments.empty() ? std::string() : arguments[0]);
    out.push_back("/restart");
    for (size_t i = 1; i < arguments.size(); ++i)
        if (Lower(arguments[i]) != "/restart")
            out.push_back(arguments[i]);
    return out;
}

TParams ProcessArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    TParams arguments;
    std::string argument;
    // A zero byte ends each argument in this file, so empty arguments are kept and no extra one
    // appears at the end.
    while (std::getline(file, argument, '\0'))
        arguments.push_back(argument);
    return arguments;
}

} // namespace mgr
