// The model's free functions over definitions: file-system names, labels, folder lines, image
// sizes and drive folders.
#include <cstring>

#include <windows.h>

#include "image_status.h"
#include "host_file.h"
#include "tvwin32/transport.h"
#include "user_volume.h"
#include "wide_text.h"

namespace mgr {
namespace {

// Indexed by the TFileSystem value in both directions, so the order must follow that enumeration
// and the last entry must belong to fsExFAT.
constexpr const char *kFileSystemNames[] = {"", "FAT", "FAT32", "NTFS", "exFAT"};
constexpr uint32_t kNativeImageMagic = 0x1D475F3E;
constexpr uint64_t kNativeHeaderSize = 128;
constexpr uint64_t kImageDataOffset = 4096;

// The lengths are compared first, which lets one index run over both strings. Only A to Z are
// folded; the bytes of a multi-byte UTF-8 character have to match exactly.
bool EqualsIgnoringAsciiCase(const std::string &a, const char *b) {
    size_t length = std::strlen(b);
    if (a.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = (char)(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = (char)(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// The length of the UTF-8 sequence that starts with lead (1 for a stray byte).
size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    // Leads 0xF5 to 0xFF also get here, having failed the range above, and count as one stray
    // byte.
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}

} // namespace

// On false, fileSystem keeps the value the caller gave it.
bool FileSystemFromName(const std::string &name, TFileSystem &fileSystem) {
    for (uint8_t i = 0; i <= fsExFAT; ++i)
        if (EqualsIgnoringAsciiCase(name, kFileSystemNames[i])) {
            fileSystem = (TFileSystem)i;
            return true;
        }
    return false;
}

std::string FileSystemName(TFileSystem fileSystem) {
    return fileSystem <= fsExFAT ? kFileSystemNames[fileSystem] : "";
}

// Replaces reserved characters one for one, then cuts to a limit counted in UTF-8 bytes. With
// FAT32, ten ASCII letters followed by a two-byte character would reach 12, past 11, so only the
// ten letters stay. A file system without a limit here keeps 0 and so gives an empty label.
std::string SanitizeVolumeLabel(TFileSystem fileSystem, const std::string &label) {
    static const char kReserved[] = "\"+,./:;<=>?[\\]|";
    std::string clean = label;
    // The test for 0 is needed because strchr also finds the terminator of kReserved, which would
    // turn a zero byte into "_".
    for (char &c : clean)
        if (c != 0 && std::strchr(kReserved, c))
            c = '_';
    size_t limit = 0;
    if (fileSystem == fsFAT || fileSystem == fsFAT32 || fileSystem == fsExFAT)
        limit = 11;
    else if (fileSystem == fsNTFS)
        limit = 32;
    // Whole characters only: a sequence that would cross the limit is left out.
    size_t kept = 0;
    while (kept < clean.size()) {
        size_t next = kept + SequenceLength((unsigned char)clean[kept]);
        if (next > limit || next > clean.size())
            break;
        kept = next;
    }
    return clean.substr(0, kept);
}

// Walks the line one backslash-separated name at a time. A doubled or trailing backslash yields an
// empty name and is refused, as is "a\..\b" at its second name.
bool IsSafeFolder(const std::string &line) {
    static const char kRefused[] = "<>:\"/|?*";
    if (line.empty() || line.front() == '\\')
        return false;
    size_t start = 0;
    for (;;) {
        size_t end = line.find('\\', start);
        std::string name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty() || name == "." || name == "..")
            return false;
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // would count as control characters.
        for (char c : name)
            if ((unsigned char)c < 0x20 || std::strchr(kRefused, c))
                return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// Tries the library's probe first, then the size field of the native header, then the length of
// the file itself. 0 means that no size could be found.
uint64_t GetImageVolumeSize(const std::string &path) {
    TvapiProbeResult probe;
    if (ProbeImageFile(path, probe))
        return probe.DataSize;
    if (IsVhdFileName(path) && probe.Problem == TV_PROBLEM_PATH_OR_FILE)
        return 0;
    THostFile file(path);
    uint64_t size = 0;
    unsigned char header[kNativeHeaderSize];
    if (file.Opened() && file.ReadAt(0, header, sizeof header) == (int64_t)sizeof header) {
        uint32_t magic;
        std::memcpy(&magic, header, 4);
        if (magic == kNativeImageMagic)
            std::memcpy(&size, header + 88, 8);
    }
    // Reached with no native header or with a zero size in it: what follows the first 4096 bytes
    // is taken as data, so a file of 1052672 bytes gives 1048576. The comparison is signed, so a
    // negative file size gives 0 instead of wrapping.
    if (size == 0) {
        int64_t fileSize = file.Size();
        size = fileSize > (int64_t)kImageDataOffset ? (uint64_t)fileSize - kImageDataOffset : 0;
    }
    return size;
}

// Empty when Windows cannot query the drive, for example when its file system is not recognized.
std::string DriveFileSystemName(char16_t letter) {
    WCHAR root[] = {letter, u':', u'\\', 0};
    WCHAR name[64] = {}, fileSystem[32] = {};
    if (!GetVolumeInformationW(root, name, 64, nullptr, nullptr, nullptr, fileSystem, 32))
        return std::string();
    return Narrow(fileSystem);
}

std::string DriveFolderPath(char16_t letter) {
    return tvwin32::StateFolder() + "/drives/" + Narrow(std::u16string(1, letter));
}

} // namespace mgr
