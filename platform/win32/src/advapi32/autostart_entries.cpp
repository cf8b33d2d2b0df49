/*
 * Mirrors a set of Run values into desktop entry files by comparing two snapshots.
 * KeepAutostartEntries sends each difference to RemoveEntry or WriteEntry, and both ask
 * OursOrMissing about the marker line before touching a file. WriteEntry has AutostartExec build
 * the Exec value, then puts the new text in place by a rename. Nothing is remembered between
 * calls: the folder is worked out from the environment each time.
 */
#include "autostart_entries.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform_text/utf.h"

namespace tvwin32 {

const char16_t kRunKeyFolded[] = u"software\\microsoft\\windows\\currentversion\\run";

namespace {

// Changing this text would make entries already on disk look like the user's own, so they would no
// longer be replaced or removed.
constexpr const char *kMarker = "X-Tellvane-Run-Value=";

std::string Utf8(const std::u16string &text) {
    std::string out;
    tvplatform::Utf16ToUtf8(text, out, '?');
    return out;
}

// A quote sets any even when no character follows, which keeps an empty argument apart from a run
// of blanks: `"a b" "" /s` gives `a b`, an empty string and `/s`.
std::vector<std::string> SplitCommandLine(const std::string &line) {
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any)
                arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        arguments.push_back(current);
    return arguments;
}

// Whether the file is one this keeper wrote (a user's own entry of the same name is left).
bool OursOrMissing(const std::string &file) {
    std::ifstream in(file);
    if (!in)
        return true;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(kMarker, 0) == 0)
            return true;
    return false;
}

void WriteEntry(const std::u16string &name, const std::u16string &command) {
    std::string folder = AutostartFolder(), file = AutostartFile(name);
    if (folder.empty() || !OursOrMissing(file))
        return;
    std::string utf8 = Utf8(command), title = Utf8(name);
    // A line break would end the Name or Exec line early and turn the rest into further lines of
    // the entry.
    if (utf8.find_first_of("\r\n") != std::string::npos || title.find_first_of("\r\n") != std::string::npos)
        return;
    size_t slash = folder.rfind('/');
    ::mkdir(folder.substr(0, slash).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    std::string text = "[Desktop Entry]\nType=Application\nName=" + title + "\nExec=" + AutostartExec(utf8) +
                       "\nX-GNOME-Autostart-enabled=true\n" + kMarker + title + "\n";
    std::string temporary = file + ".new";
    // The temporary file lies beside the target, so the rename replaces the entry in one step and
    // a reader sees the old text or the new, not half of it.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    bool written = ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0)
        ::unlink(temporary.c_str());
}

void RemoveEntry(const std::u16string &name) {
    std::string file = AutostartFile(name);
    if (!file.empty() && OursOrMissing(file))
        ::unlink(file.c_str());
}

} // namespace

// Two layers of escaping: the argument `C:\a` becomes `"C:\\a"` by the Exec quoting and
// `"C:\\\\a"` once the string escaping doubles each backslash again.
std::string AutostartExec(const std::string &commandLine) {
    std::string exec;
    for (const std::string &argument : SplitCommandLine(commandLine)) {
        std::string quoted = "\"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
            // A single "%" starts a field code in an Exec line, so `100%` is written as `100%%`.
            if (c == '%')
                quoted += '%';
        }
        quoted += '"';
        if (!exec.empty())
            exec += ' ';
        exec += quoted;
    }
    // The desktop entry's own string escaping comes on top of the Exec quoting.
    std::string escaped;
    for (char c : exec)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

std::string AutostartFolder() {
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/autostart";
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        passwd *entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    return home ? std::string(home) + "/.config/autostart" : std::string();
}

std::string AutostartFile(const std::u16string &name) {
    std::string folder = AutostartFolder();
    std::string base = Utf8(name);
    if (folder.empty() || base.empty())
        return {};
    // Slashes and dots are replaced too, so a name cannot lead out of the folder: `../x` becomes
    // `___x`. Bytes from 0x80 up stay, which keeps multi-byte UTF-8 characters whole.
    for (char &c : base)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              (unsigned char)c >= 0x80))
            c = '_';
    return folder + "/" + base + ".desktop";
}

void KeepAutostartEntries(const RunValues &before, const RunValues &after) {
    // Removals come before writes because two names can share a file: when "My App" gives way to
    // "My_App", removing last would delete the entry just written.
    for (const auto &[name, command] : before)
        if (!after.count(name))
            RemoveEntry(name);
    for (const auto &[name, command] : after) {
        auto old = before.find(name);
        if (old == before.end() || old->second != command)
            WriteEntry(name, command);
    }
}

} // namespace tvwin32
