/*
 * Renders a whole set of environment values into one configuration file. KeepEnvironmentEntries
 * compares two snapshots and, if they differ, rebuilds the file from the newer one alone, so edits
 * made by hand do not survive a change. Each line comes from EnvironmentLine, which turns drive
 * paths into host paths through HostValue and gives an empty string for what the file cannot hold.
 */
#include "environment_entries.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform_text/utf.h"

namespace tvwin32 {

const char16_t kEnvironmentKeyFolded[] = u"environment";

namespace {

std::string Utf8(const std::u16string &text) {
    std::string out;
    tvplatform::Utf16ToUtf8(text, out, '?');
    return out;
}

std::string ConfigHome() {
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return config;
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        passwd *entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    return home ? std::string(home) + "/.config" : std::string();
}

// ASCII letters, digits and "_" with no leading digit: `TOOLS_2` passes, while `2TOOLS` and
// `ProgramFiles(x86)` do not.
bool IsVariableName(const std::string &name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// "X:" or "X:\rest" as the letter's folder of the state folder the machine uses.
std::string HostValue(const std::string &value) {
    // The third character is checked so that text such as `a:b` is not taken for a drive path.
    // With a state folder of `/s`, `d:\Tools\bin` becomes `/s/drives/D/Tools/bin`.
    const bool drive = value.size() >= 2 && value[1] == ':' &&
                       ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z')) &&
                       (value.size() == 2 || value[2] == '\\' || value[2] == '/');
    if (!drive)
        return value;
    const char *state = std::getenv("TELLVANE_HOME");
    std::string folder = state && *state ? state : "";
    if (folder.empty()) {
        const char *home = std::getenv("HOME");
        folder = ::geteuid() == 0 ? "/var/lib/tellvane" : std::string(home ? home : "") + "/.local/state/tellvane";
    }
    std::string rest = value.substr(2);
    for (char &c : rest)
        if (c == '\\')
            c = '/';
    // Without this, `X:\` would end in a stray slash instead of naming the drive's folder itself.
    while (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    // Clearing bit 0x20 makes an ASCII letter upper case ('d' 0x64 to 'D' 0x44); the drive test
    // above has made sure it is a letter.
    folder += "/drives/" + std::string(1, char(value[0] & ~0x20));
    return rest.empty() ? folder : folder + "/" + rest;
}

} // namespace

std::string EnvironmentFile() {
    std::string config = ConfigHome();
    return config.empty() ? std::string() : config + "/environment.d/60-tellvane.conf";
}

std::string EnvironmentLine(const std::u16string &name, const std::u16string &value) {
    // HostValue has to run before the escaping below: the backslashes of a drive path are slashes
    // by then, and those still left are literal text that needs escaping.
    const std::string key = Utf8(name), text = HostValue(Utf8(value));
    if (!IsVariableName(key) || text.find_first_of("\r\n") != std::string::npos)
        return {};
    // The file's own syntax expands "$" and takes "\" as an escape: both are escaped.
    std::string line = key + "=";
    for (char c : text) {
        if (c == '\\' || c == '$' || c == '"' || c == '\'' || c == '`')
            line += '\\';
        line += c;
    }
    return line;
}

void KeepEnvironmentEntries(const EnvironmentValues &before, const EnvironmentValues &after) {
    if (before == after)
        return;
    const std::string file = EnvironmentFile();
    if (file.empty())
        return;
    if (after.empty()) {
        ::unlink(file.c_str());
        return;
    }
    // Creates at most the last two levels, the configuration folder and environment.d. The results
    // are ignored because the folders usually exist; if one is really missing, the open below
    // fails.
    const std::string folder = file.substr(0, file.rfind('/'));
    ::mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    std::string text = "# The user's environment as the Tellvane programs keep it; rewritten when it changes.\n";
    for (const auto &[name, value] : after)
        if (std::string line = EnvironmentLine(name, value); !line.empty())
            text += line + "\n";
    const std::string temporary = file + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // A short write counts as a failure, so the previous file stays in place and the temporary one
    // is removed.
    const bool written = ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0)
        ::unlink(temporary.c_str());
}

} // namespace tvwin32
