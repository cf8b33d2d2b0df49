/*
 * Keeps the current user's registry keys and values in one text file and answers registry calls
 * from it. No copy of the hive stays in memory between calls: the registry methods go through
 * Transaction, which locks the file, parses it, runs the method's body on the parsed map and
 * writes the map back if the body changed it. What does persist is a table from handles to key
 * paths, guarded by a mutex taken before the file's lock. After a successful write, the old and
 * new Run and Environment values are passed on to the autostart and environment entries.
 */
#include "user_hive.h"

#include "autostart_entries.h"
#include "environment_entries.h"

#include <winreg.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform_text/utf.h"

namespace tvwin32 {
namespace {

// Key paths are kept relative to the hive's root, components joined by "\"; names compare
// without regard to ASCII case, as the registry's do.
std::u16string Fold(const std::u16string &text) {
    // Changes unit for unit, so the folded text is as long as the original and an offset in one
    // holds in the other; Children relies on this. Units outside A to Z, accented letters
    // included, stay as they are.
    std::u16string out = text;
    for (char16_t &c : out)
        if (c >= u'A' && c <= u'Z')
            c = (char16_t)(c + 32);
    return out;
}

struct Value {
    std::u16string Name;
    ULONG Type = 0;
    std::vector<BYTE> Data;
};

struct Key {
    std::u16string Path;                    // as first written
    std::map<std::u16string, Value> Values; // by folded name
};

using Hive = std::map<std::u16string, Key>; // by folded path; the root is ""

// An environment variable counts only if it holds an absolute path; failing both, the password
// database gives the home folder. HOME=/home/u without XDG_CONFIG_HOME yields
// /home/u/.config/tellvane. An empty result makes Transaction fail with
// STATUS_OBJECT_PATH_NOT_FOUND.
std::string ConfigFolder() {
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/tellvane";
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        passwd *entry = getpwuid(getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    return home ? std::string(home) + "/.config/tellvane" : std::string();
}

std::string Hex(const std::vector<BYTE> &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (BYTE b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Reads lower-case digits only, as Hex writes them. Bytes are appended as they are read, so after
// a failure the output may hold the pairs before the bad one.
bool Unhex(const std::string &text, std::vector<BYTE> &bytes) {
    if (text.size() % 2)
        return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back((BYTE)(high << 4 | low));
    }
    return true;
}

std::string Utf8(const std::u16string &text) {
    std::string out;
    tvplatform::Utf16ToUtf8(text, out, '?');
    return out;
}

// A hexadecimal field of the file; "-" stands for an empty one.
bool Field(const std::string &text, std::vector<BYTE> &bytes) {
    return text == "-" || Unhex(text, bytes);
}

// The file: "K <hex of the UTF-8 path>" starts a key, "V <type> <hex name> <hex data>" gives
// it a value. A line that does not read is skipped.
Hive Parse(const std::string &text) {
    Hive hive;
    // The root exists even for an empty text, so it can be opened, and a V line ahead of any K
    // line has a key to go to.
    hive[u""].Path = u"";
    Key *current = &hive[u""];
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        std::vector<std::string> words;
        // Splits at single blanks. An empty last word would not be pushed at all, which is why an
        // empty field is written as "-": it keeps a V line at four words.
        for (size_t at = 0; at < line.size();) {
            size_t blank = line.find(' ', at);
            words.push_back(line.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
            at = blank == std::string::npos ? line.size() : blank + 1;
        }
        std::vector<BYTE> a, b;
        std::u16string path, name;
        if (words.size() == 2 && words[0] == "K" && Field(words[1], a) &&
            tvplatform::Utf8ToUtf16(std::string(a.begin(), a.end()), path)) {
            current = &hive[Fold(path)];
            current->Path = path;
        } else if (words.size() == 4 && words[0] == "V" && Field(words[2], a) && Field(words[3], b) &&
                   tvplatform::Utf8ToUtf16(std::string(a.begin(), a.end()), name)) {
            // The later of two lines for one name wins. The line "V 1 466f6f 4100" stores the name
            // Foo with type 1 and the bytes 41 00.
            current->Values[Fold(name)] = Value{name, (ULONG)std::strtoul(words[1].c_str(), nullptr, 10), b};
        }
    }
    return hive;
}

// Writes each key's values straight after its K line, because Parse gives a V line to the key last
// started. The root sorts first and appears as "K -".
std::string Serialise(const Hive &hive) {
    std::string out;
    for (const auto &[folded, key] : hive) {
        std::string path = Utf8(key.Path);
        out += "K " + (path.empty() ? std::string("-") : Hex(std::vector<BYTE>(path.begin(), path.end()))) + "\n";
        for (const auto &[foldedName, value] : key.Values) {
            std::string name = Utf8(value.Name);
            out += "V " + std::to_string(value.Type) + " " +
                   (name.empty() ? std::string("-") : Hex(std::vector<BYTE>(name.begin(), name.end()))) + " " +
                   (value.Data.empty() ? std::string("-") : Hex(value.Data)) + "\n";
        }
    }
    return out;
}

// Holds handles, each standing for a path; the key is looked up anew in each call, since another
// program may have changed or deleted it meanwhile. Close drops a handle and succeeds even for an
// unknown one.
class UserHiveTransport : public Transport {
public:
    NTSTATUS Open(const std::u16string &, ULONG, ULONG, ULONG, ULONG, ULONGLONG *) override {
        return STATUS_NOT_SUPPORTED;
    }
    NTSTATUS DeviceControl(ULONGLONG, ULONG, const void *, ULONG, void *, ULONG, ULONG_PTR *) override {
        return STATUS_NOT_SUPPORTED;
    }
    NTSTATUS OpenThread(ULONGLONG, ULONGLONG *) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS Close(ULONGLONG handle) override {
        std::lock_guard<std::mutex> guard(Lock);
        OpenKeys.erase(handle);
        return STATUS_SUCCESS;
    }
    NTSTATUS QueryVolume(ULONGLONG, ULONG, void *, ULONG, ULONG_PTR *) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS StartService(const std::u16string &) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS QueryCaller(CallerInfo *) override { return STATUS_NOT_SUPPORTED; }
    void SetEventSink(EventSink) override {}

    // Parent 0 stands for the root; any other must be an open handle. Creating adds one level
    // only: Software\Foo needs Software to exist already. Without create this is a plain read,
    // which makes neither folder nor file.
    NTSTATUS RegOpenKey(ULONGLONG parent, const std::u16string &path, ULONG, bool create, ULONG, ULONGLONG *key,
                        ULONG *disposition) override {
        std::lock_guard<std::mutex> guard(Lock);
        std::u16string full;
        if (parent != 0) {
            auto open = OpenKeys.find(parent);
            if (open == OpenKeys.end())
                return STATUS_INVALID_HANDLE;
            full = open->second;
        }
        if (!path.empty())
            full = full.empty() ? path : full + u"\\" + path;
        if (!ValidPath(full))
            return STATUS_OBJECT_NAME_INVALID;
        return Transaction(create, [&](Hive &hive, bool &changed) {
            auto found = hive.find(Fold(full));
            if (found == hive.end()) {
                if (!create)
                    return STATUS_OBJECT_NAME_NOT_FOUND;
                size_t cut = full.rfind(u'\\');
                if (cut != std::u16string::npos && !hive.count(Fold(full.substr(0, cut))))
                    return STATUS_OBJECT_PATH_NOT_FOUND;
                hive[Fold(full)].Path = full;
                changed = true;
                if (disposition)
                    *disposition = 1; // REG_CREATED_NEW_KEY
            } else if (disposition) {
                *disposition = 2; // REG_OPENED_EXISTING_KEY
            }
            *key = NextHandle++;
            // The path is kept, not a pointer to the key, because the parsed hive is gone once the
            // transaction ends.
            OpenKeys[*key] = full;
            return STATUS_SUCCESS;
        });
    }

    // A buffer that is too small is no error here: ten stored bytes read with a capacity of 4 give
    // four bytes, a fullLength of 10 and STATUS_SUCCESS, so the caller has to compare the lengths.
    NTSTATUS RegQueryValue(ULONGLONG key, const std::u16string &name, ULONG capacity, ULONG *type,
                           std::vector<BYTE> *data, ULONG *fullLength) override {
        return OnKey(key, false, [&](Key &k, Hive &, bool &) {
            auto found = k.Values.find(Fold(name));
            if (found == k.Values.end())
                return STATUS_OBJECT_NAME_NOT_FOUND;
            *type = found->second.Type;
            *fullLength = (ULONG)found->second.Data.size();
            const std::vector<BYTE> &bytes = found->second.Data;
            data->assign(bytes.begin(), bytes.begin() + (ptrdiff_t)std::min<size_t>(capacity, bytes.size()));
            return STATUS_SUCCESS;
        });
    }

    NTSTATUS RegSetValue(ULONGLONG key, const std::u16string &name, ULONG type, const void *data,
                         ULONG length) override {
        return OnKey(key, true, [&](Key &k, Hive &, bool &changed) {
            const BYTE *bytes = static_cast<const BYTE *>(data);
            k.Values[Fold(name)] = Value{name, type, std::vector<BYTE>(bytes, bytes + length)};
            changed = true;
            return STATUS_SUCCESS;
        });
    }

    NTSTATUS RegDeleteValue(ULONGLONG key, const std::u16string &name) override {
        return OnKey(key, true, [&](Key &k, Hive &, bool &changed) {
            if (!k.Values.erase(Fold(name)))
                return STATUS_OBJECT_NAME_NOT_FOUND;
            changed = true;
            return STATUS_SUCCESS;
        });
    }

    // The index counts through the children in folded order, worked out afresh in each call. Once
    // child 0 is deleted, the former child 1 answers to index 0.
    NTSTATUS RegEnumKey(ULONGLONG key, ULONG index, std::u16string *name) override {
        return OnKey(key, false, [&](Key &k, Hive &hive, bool &) {
            std::vector<std::u16string> children = Children(hive, k.Path);
            if (index >= children.size())
                return STATUS_NO_MORE_ENTRIES;
            *name = children[index];
            return STATUS_SUCCESS;
        });
    }

    // Refuses the root and a key with children, whose entries would otherwise be left without a
    // parent. Handles to the deleted key stay in the table and yield STATUS_KEY_DELETED unless the
    // key is created again.
    NTSTATUS RegDeleteKey(ULONGLONG key) override {
        return OnKey(key, true, [&](Key &k, Hive &hive, bool &changed) {
            if (k.Path.empty() || !Children(hive, k.Path).empty())
                return STATUS_CANNOT_DELETE;
            hive.erase(Fold(k.Path));
            changed = true;
            return STATUS_SUCCESS;
        });
    }

private:
    static bool ValidPath(const std::u16string &path) {
        if (path.empty())
            return true;
        size_t start = 0;
        for (;;) {
            size_t end = path.find(u'\\', start);
            size_t length = (end == std::u16string::npos ? path.size() : end) - start;
            if (length == 0 || length > 255)
                return false;
            if (end == std::u16string::npos)
                return true;
            start = end + 1;
        }
    }

    // Finds direct children by prefix. For Software the prefix is software\, 9 units long:
    // software\foo has no further backslash, so the last 12 - 9 = 3 units of its written path,
    // Foo, are the name, while software\foo\bar is passed over. The root's prefix is empty and
    // would match the root itself, hence the test for an empty path.
    static std::vector<std::u16string> Children(const Hive &hive, const std::u16string &path) {
        std::u16string prefix = path.empty() ? u"" : Fold(path) + u"\\";
        std::vector<std::u16string> names;
        for (const auto &[folded, key] : hive)
            if (!folded.empty() && folded.compare(0, prefix.size(), prefix) == 0 &&
                folded.find(u'\\', prefix.size()) == std::u16string::npos)
                names.push_back(key.Path.substr(key.Path.size() - (folded.size() - prefix.size())));
        return names;
    }

    // Runs a body on the key behind a handle. The mutex is held until the body returns and is not
    // recursive, so a body must not call the public registry methods or Close.
    template <typename F> NTSTATUS OnKey(ULONGLONG handle, bool write, F body) {
        std::lock_guard<std::mutex> guard(Lock);
        auto open = OpenKeys.find(handle);
        if (open == OpenKeys.end())
            return STATUS_INVALID_HANDLE;
        std::u16string path = open->second;
        return Transaction(write, [&](Hive &hive, bool &changed) {
            auto found = hive.find(Fold(path));
            if (found == hive.end())
                return STATUS_KEY_DELETED;
            return body(found->second, hive, changed);
        });
    }

    // Reads the hive under the file's lock and writes it back when the body changed it, so
    // that several programs of the user share one hive.
    template <typename F> NTSTATUS Transaction(bool write, F body) {
        std::string folder = ConfigFolder();
        if (folder.empty())
            return STATUS_OBJECT_PATH_NOT_FOUND;
        if (write && !MakeFolder(folder))
            return STATUS_ACCESS_DENIED;
        std::string path = folder + "/user-registry";
        int fd = ::open(path.c_str(), (write ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC, 0600);
        Hive hive;
        if (fd >= 0) {
            ::flock(fd, write ? LOCK_EX : LOCK_SH);
            std::string text;
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                text.append(buffer, (size_t)n);
            hive = Parse(text);
        } else if (write || errno != ENOENT) {
            return STATUS_ACCESS_DENIED;
        } else {
            hive[u""].Path = u"";
        }
        bool changed = false;
        // Taken before the body runs, because it alters the hive in place and the old values are
        // needed afterwards.
        RunValues runBefore = write ? StringValuesOf(hive, kRunKeyFolded) : RunValues();
        EnvironmentValues environmentBefore = write ? StringValuesOf(hive, kEnvironmentKeyFolded) : EnvironmentValues();
        NTSTATUS status = body(hive, changed);
        if (changed && fd >= 0) {
            std::string text = Serialise(hive);
            // Reading has left the file position at the end, so the text is written at an explicit
            // offset 0. A short write counts as a failure.
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != (ssize_t)text.size())
                status = STATUS_REGISTRY_IO_FAILED;
            ::fsync(fd);
            // The entries outside the hive follow only a hive that was written, and are updated
            // before the file is closed and its lock released.
            if (NT_SUCCESS(status)) {
                KeepAutostartEntries(runBefore, StringValuesOf(hive, kRunKeyFolded));
                KeepEnvironmentEntries(environmentBefore, StringValuesOf(hive, kEnvironmentKeyFolded));
            }
        }
        if (fd >= 0)
            ::close(fd);
        return status;
    }

    // The string values of a key: the Run key, which the desktop's autostart entries mirror,
    // and Environment, which the user's session environment mirrors.
    static RunValues StringValuesOf(const Hive &hive, const char16_t *keyFolded) {
        RunValues values;
        auto run = hive.find(keyFolded);
        if (run == hive.end())
            return values;
        for (const auto &[folded, value] : run->second.Values) {
            if ((value.Type != REG_SZ && value.Type != REG_EXPAND_SZ) || value.Name.empty())
                continue;
            std::u16string text;
            // Joins little-endian byte pairs, so 41 00 becomes U+0041, up to the first null unit.
            // An odd last byte is ignored, as i + 1 must also be in range.
            for (size_t i = 0; i + 1 < value.Data.size(); i += 2) {
                char16_t c = (char16_t)(value.Data[i] | (value.Data[i + 1] << 8));
                if (c == 0)
                    break;
                text += c;
            }
            values[value.Name] = text;
        }
        return values;
    }

    // The user's own folder, mode 0700; one that is not the user's, or is open to others, is
    // not used.
    static bool MakeFolder(const std::string &folder) {
        // Makes at most the last two levels, such as ~/.config and then the folder itself. The
        // results of mkdir are not needed: it also fails for an existing folder, and the check
        // below decides.
        size_t slash = folder.rfind('/');
        if (slash != std::string::npos && slash > 0)
            ::mkdir(folder.substr(0, slash).c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
        struct stat st;
        // lstat does not follow a symbolic link, so a link fails the directory test. Mode 0755
        // leaves 055 under the mask and is refused; 0700 leaves 0.
        return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
               (st.st_mode & 077) == 0;
    }

    std::mutex Lock;
    std::map<ULONGLONG, std::u16string> OpenKeys;
    // Starts at 1, since 0 as a parent means the root; closed numbers are not given out again.
    ULONGLONG NextHandle = 1;
};

} // namespace

std::shared_ptr<Transport> UserHive() {
    static std::shared_ptr<Transport> hive = std::make_shared<UserHiveTransport>();
    return hive;
}

} // namespace tvwin32
