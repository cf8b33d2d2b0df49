// The settings of the previous generation, carried over at install time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "install_actions.h"
#include "registry_values.h"
#include "tvapi.h"
#include "user_volume_list.h"
#include "zendra_xml.h"

namespace mgr {
namespace {

constexpr const char *kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char *kGeneralKey = "SOFTWARE\\Tellvane\\Ardeno\\General";
constexpr const char *kAutoStartValue = "TellvaneArdeno";
// 16 MiB, or 16777216 bytes; ReadTrustedFile refuses anything larger before it reaches the XML
// parser.
constexpr size_t kLargestLegacyFile = 16u << 20;

// Looks at direct children only and returns the first match, or null. The result belongs to the
// document and lives no longer than it.
const zendra::TDOMElement *ChildElement(const zendra::TDOMElement &element, const std::string &name) {
    for (const zendra::TDOMNode *child = element.FirstChild; child; child = child->NextSibling)
        if (child->NodeType == zendra::TDOMNode::ntElement &&
            static_cast<const zendra::TDOMElement *>(child)->NodeName == name)
            return static_cast<const zendra::TDOMElement *>(child);
    return nullptr;
}

// Collects text depth first, in document order: "x<b>y</b>z" inside an element yields "xyz".
void AppendText(const zendra::TDOMNode &node, std::string &out) {
    for (const zendra::TDOMNode *child = node.FirstChild; child; child = child->NextSibling) {
        if (child->NodeType == zendra::TDOMNode::ntText)
            out += child->Text;
        else
            AppendText(*child, out);
    }
}

std::string TextContent(const zendra::TDOMNode &node) {
    std::string out;
    AppendText(node, out);
    return out;
}

// The owner is root and nobody else may write.
bool RootOnly(const struct stat &st) {
    // 022 covers the write bits of group and others, so mode 0644 passes and 0664 does not.
    return st.st_uid == 0 && (st.st_mode & 022) == 0;
}

} // namespace

std::string CommonDataFolder() {
    return "/var/lib/tellvane/ardeno";
}

// An element that is present but empty counts as missing, so both cases give the fallback.
std::string ReadLegacyText(const zendra::TDOMElement &element, const std::string &name, const std::string &fallback) {
    const zendra::TDOMElement *child = ChildElement(element, name);
    if (!child)
        return fallback;
    std::string text = TextContent(*child);
    return text.empty() ? fallback : text;
}

// The fallback stands in for missing or empty text only. "-1" and "true" in any letter case are
// true; other text, such as "yes", is false.
bool ReadLegacyBool(const zendra::TDOMElement &element, const std::string &name, bool fallback) {
    std::string text = ReadLegacyText(element, name, "");
    if (text.empty())
        return fallback;
    if (text == "-1")
        return true;
    if (text.size() != 4)
        return false;
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 32);
    return text == "TRUE";
}

int64_t ReadLegacyInt64(const zendra::TDOMElement &element, const std::string &name, int64_t fallback) {
    std::string text = ReadLegacyText(element, name, "");
    if (text.empty())
        return fallback;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // spoil a good value.
    errno = 0;
    char *end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be a number: "12x" gives the fallback, not 12.
    if (errno == ERANGE || *end != 0 || end == text.c_str())
        return fallback;
    return value;
}

int32_t ReadLegacyInt(const zendra::TDOMElement &element, const std::string &name, int32_t fallback) {
    int64_t value = ReadLegacyInt64(element, name, fallback);
    // The range check comes before the cast: 3000000000 gives the fallback rather than wrapping to
    // a negative number.
    return (value < INT32_MIN || value > INT32_MAX) ? fallback : (int32_t)value;
}

// Builds one disk from its element; the caller owns it. Without a letter there is no disk and the
// result is null, while other missing fields take the defaults given here.
std::unique_ptr<TUserVolume> LegacyDiskFromElement(const zendra::TDOMElement &element) {
    std::string letter = ReadLegacyText(element, "letter", "");
    if (letter.empty())
        return nullptr;
    auto disk = std::make_unique<TUserVolume>();
    // Takes the first byte only; going through unsigned char keeps a byte above 0x7F from being
    // sign-extended.
    disk->SetLetter((char16_t)(unsigned char)letter[0]);
    int64_t sizeMiB = ReadLegacyInt64(element, "size", 0);
    // The file holds MiB and Size is in bytes: 1024 becomes 1073741824. Zero, negative values and
    // those whose shift would overflow 64 bits become 0.
    disk->Size = sizeMiB > 0 && (uint64_t)sizeMiB <= (UINT64_MAX >> 20) ? (uint64_t)sizeMiB << 20 : 0;
    int32_t fileSystem = ReadLegacyInt(element, "filesystem", 0);
    // The number is range-checked before it becomes an enum value, so one from outside the known
    // range ends as fsRAW.
    disk->FileSystem = fileSystem >= 0 && fileSystem <= fsExFAT ? (TFileSystem)fileSystem : fsRAW;
    disk->VolumeLabel = ReadLegacyText(element, "label", "");
    if (const zendra::TDOMElement *image = ChildElement(element, "image"))
        disk->ImageFile = ReadLegacyText(*image, "filename", "");
    disk->SaveToImage = ReadLegacyBool(element, "savetoimage", false);
    disk->AutoFlush = ReadLegacyBool(element, "autoflush", false);
    disk->AutoFlushMinutes = (uint32_t)ReadLegacyInt(element, "flushtime", 60);
    disk->FlushOnSleep = ReadLegacyBool(element, "flushonsleep", false);
    disk->Dynamic = ReadLegacyBool(element, "dynamicallocation", false);
    disk->Trim = ReadLegacyBool(element, "autotrim", false);
    disk->Compression = ReadLegacyBool(element, "compressed", false);
    disk->ClusterSize = (uint32_t)ReadLegacyInt(element, "clustersize", 0);
    disk->HddEmulation = ReadLegacyBool(element, "hddemulation", false);
    disk->NumaNode = (uint32_t)ReadLegacyInt(element, "numanode", 0);
    disk->NumaSpecified = ReadLegacyBool(element, "specnuma", false);
    // Each child element adds a folder, whatever the element is called.
    if (const zendra::TDOMElement *folders = ChildElement(element, "folders"))
        for (const zendra::TDOMNode *child = folders->FirstChild; child; child = child->NextSibling)
            if (child->NodeType == zendra::TDOMNode::ntElement)
                disk->Folders.push_back(TextContent(*child));
    // "manual" overrides "mountable": when it is true the disk is not mountable, whatever the
    // other says. With neither present it is mountable.
    disk->Mountable = ReadLegacyBool(element, "manual", false) ? false : ReadLegacyBool(element, "mountable", true);
    return disk;
}

// The result tells MigrateLegacySettings whether the file may go. Having no disks to import is a
// success; false means the library did not start, so the file stays.
bool ImportLegacyDisks(const zendra::TDOMElement &documentElement) {
    const zendra::TDOMElement *mount = ChildElement(documentElement, "mount");
    if (!mount || !mount->FirstChild)
        return true;
    if (!TvapiInitialize([](TvVolumeHandle, ULONG) -> ULONG { return 0; }))
        return false;
    TUserVolumeList list;
    for (const zendra::TDOMNode *child = mount->FirstChild; child; child = child->NextSibling) {
        if (child->NodeType != zendra::TDOMNode::ntElement)
            continue;
        if (std::unique_ptr<TUserVolume> disk = LegacyDiskFromElement(*static_cast<const zendra::TDOMElement *>(child)))
            list.Add(std::move(disk));
    }
    return true;
}

bool ReadTrustedFile(const std::string &path, std::string &text) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    // lstat does not follow a symbolic link, so a link in place of the folder fails the S_ISDIR
    // test.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !RootOnly(st))
        return false;
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and O_NONBLOCK keeps
    // it from waiting if the path is a FIFO without a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // The checks run on the open descriptor, so they describe the very file that is read, even if
    // the path is changed meanwhile.
    bool trusted =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && RootOnly(st) && (size_t)st.st_size <= kLargestLegacyFile;
    text.clear();
    char buffer[65536];
    ssize_t n;
    // The size is tested again here because the file can grow after fstat. The text can pass the
    // limit by at most one buffer, and the final check then refuses it.
    while (trusted && (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kLargestLegacyFile)
        text.append(buffer, (size_t)n);
    ::close(fd);
    return trusted && text.size() <= kLargestLegacyFile;
}

// Moves the start command from the machine's Run key to the user's. Deleting the machine value
// makes a second run return early, and an empty command is removed without being written again.
void MoveAutoStartToUser() {
    std::string command;
    {
        TRegistryKey machine(HKEY_LOCAL_MACHINE, kRunKey, false);
        if (!machine.Opened() || !machine.ReadString(kAutoStartValue, command))
            return;
        machine.DeleteValue(kAutoStartValue);
    }
    if (command.empty())
        return;
    TRegistryKey user(HKEY_CURRENT_USER, kRunKey, true);
    user.WriteString(kAutoStartValue, command);
}

// Commas and blanks both separate items, and quotes keep them inside one. For example, a,"b c",,d
// gives four items: a, b c, an empty one and d.
std::vector<std::string> SplitCommaText(const std::string &text) {
    std::vector<std::string> items;
    size_t i = 0;
    // A zero byte is no separator, matching the blank-skipping loops, so it is taken into an item
    // and the scan always moves on.
    auto separator = [](char c) { return c == ',' || (c > 0 && (unsigned char)c <= ' '); };
    while (i < text.size()) {
        while (i < text.size() && (unsigned char)text[i] <= ' ' && text[i] != 0)
            ++i;
        if (i >= text.size())
            break;
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '"') {
                    // A doubled quote inside quotes stands for one quote character: "a""b" is read
                    // as a"b.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            // Anything up to the next separator belongs to the item too.
            while (i < text.size() && !separator(text[i]))
                item += text[i++];
        } else {
            while (i < text.size() && !separator(text[i]))
                item += text[i++];
        }
        items.push_back(item);
        while (i < text.size() && (unsigned char)text[i] <= ' ' && text[i] != 0)
            ++i;
        if (i < text.size() && text[i] == ',') {
            ++i;
            // A comma at the very end stands for one more, empty item.
            if (i >= text.size())
                items.emplace_back();
        }
    }
    return items;
}

// Splits the old list in the user's AutoRun value into separate Run values. The list is deleted
// once read, so later runs find nothing to do.
void MigrateLegacyAutoRun() {
    std::string list;
    {
        TRegistryKey general(HKEY_CURRENT_USER, kGeneralKey, false);
        if (!general.Opened() || !general.ReadString("AutoRun", list))
            return;
        general.DeleteValue("AutoRun");
    }
    if (list.empty())
        return;
    std::vector<std::string> items = SplitCommaText(list);
    if (items.empty())
        return;
    TRegistryKey run(HKEY_CURRENT_USER, kRunKey, true);
    for (const std::string &item : items) {
        if (item.empty())
            continue;
        size_t cut = item.find_last_of("\\/:");
        // The value is named after the file: C:\Tools\sync.exe is stored under sync.exe. Value
        // names are unique within a key, so of two items with the same file name the later one
        // stays.
        run.WriteString(cut == std::string::npos ? item : item.substr(cut + 1), item);
    }
}

// The registry steps come first and do not depend on the XML file, so they run even when there is
// none. An empty folder name skips everything.
void MigrateLegacySettings(const std::string &dataFolder) {
    if (dataFolder.empty())
        return;
    MoveAutoStartToUser();
    MigrateLegacyAutoRun();
    std::string path = dataFolder + "/ardeno.xml";
    std::string text;
    if (!ReadTrustedFile(path, text))
        return;
    std::unique_ptr<zendra::TXMLDocument> document = zendra::ParseXmlDocument(text);
    if (!document || !document->DocumentElement || document->DocumentElement->NodeName != "ardeno")
        return;
    // The file is removed only after the import reports success. It also stays when it cannot be
    // parsed or has another root element, because those cases return earlier.
    if (ImportLegacyDisks(*document->DocumentElement))
        ::unlink(path.c_str());
}

} // namespace mgr
