/*
 * Turns command words into numbers, codes and letters, and turns codes and byte counts back into
 * text. ReadSize does the reading for every size: CliParseSize reduces its answer to a number,
 * CliParseSizeOption prints a message for each kind of failure, and CliParseClusterSize builds on
 * CliParseSize. Functions that take a CliRun print their own complaint to run.Err, so the caller
 * only has to stop; the others report a bad word through a reserved value such as 0 or CLI_FS_RAW.
 * Nothing is kept between calls, and the only shared data are two constant name tables.
 */
#include "cli_values.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "tvapi.h"

namespace {

// One accepted spelling of a file system. Several spellings may share a code, as fat32, vfat and
// msdos do. Name must be lower case, because EqualsIgnoringCase folds only the typed word.
struct FsName {
    const char *Name;
    int Code;
    bool Compression;
};

// The compressed names come first: they also set compression.
constexpr FsName kFsNames[] = {
    {"ntfsc", CLI_FS_NTFS, true},   {"btrfsc", CLI_FS_BTRFS, true}, {"raw", CLI_FS_RAW, false},
    {"ext2", CLI_FS_EXT2, false},   {"ext4", CLI_FS_EXT4, false},   {"xfs", CLI_FS_XFS, false},
    {"btrfs", CLI_FS_BTRFS, false}, {"fat32", CLI_FS_FAT32, false}, {"vfat", CLI_FS_FAT32, false},
    {"msdos", CLI_FS_FAT32, false}, {"exfat", CLI_FS_EXFAT, false}, {"ntfs", CLI_FS_NTFS, false},
    {"hfs", CLI_FS_HFS, false},     {"hfs+", CLI_FS_HFS, false},    {"apfs", CLI_FS_APFS, false},
};

// Indexed directly by CliFsCode, so the order must follow the enum from 0 (raw) to 10 (fat), and a
// new code needs its name at the same position.
constexpr const char *kFsPrinted[] = {"raw",   "ext2", "ext4", "xfs",  "btrfs", "fat32",
                                      "exfat", "ntfs", "hfs+", "apfs", "fat"};

// Only a is folded, and only for ASCII letters; a capital in b would never match.
bool EqualsIgnoringCase(std::string_view a, const char *b) {
    std::string_view bv(b);
    if (a.size() != bv.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = bv[i];
        if (x >= 'A' && x <= 'Z')
            x = (char)(x - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

namespace {

// Keeps a well-formed size that does not fit apart from a word that is no size, so that
// CliParseSizeOption can word the two messages differently.
enum class SizeWord { Size, NotASize, TooLarge };

// The byte count of a size word.
SizeWord ReadSize(std::string_view word, ULONGLONG &bytes) {
    // Set first so that every failure leaves 0, which the callers pass on as not given.
    bytes = 0;
    // strtoull would also take blanks and a sign ("-1" as 2^64 - 1): a size starts with a digit.
    if (word.empty() || word[0] < '0' || word[0] > '9')
        return SizeWord::NotASize;
    // strtoull needs a terminated string, which a string_view does not promise.
    std::string text(word);
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for an overflow here.
    errno = 0;
    // Base 10 keeps "010" at ten rather than octal eight, and makes "0x10" stop at the x, which is
    // no suffix.
    unsigned long long number = strtoull(text.c_str(), &end, 10);
    bool overflowed = errno == ERANGE;
    unsigned shift = 0;
    switch (*end) {
    case '\0':
        break;
    case 'k':
    case 'K':
        shift = 10;
        break;
    case 'm':
    case 'M':
        shift = 20;
        break;
    case 'g':
    case 'G':
        shift = 30;
        break;
    case 't':
    case 'T':
        shift = 40;
        break;
    default:
        return SizeWord::NotASize;
    }
    // A size that does not fit is too large, rather than a small one after wrapping.
    if (overflowed || (shift != 0 && number > (ULLONG_MAX >> shift)))
        return end[shift != 0 ? 1 : 0] == '\0' ? SizeWord::TooLarge : SizeWord::NotASize;
    // No bits are lost, as the check above bounds number for each suffix: with t it is at most
    // 2^24 - 1 = 16777215. "10k" gives 10 << 10 = 10240.
    bytes = (ULONGLONG)number << shift;
    return SizeWord::Size;
}

} // namespace

// Returns 0 for a bad word, for a size that is too large and for "0" alike; use CliParseSizeOption
// where the user must be told which.
ULONGLONG CliParseSize(std::string_view word) {
    ULONGLONG bytes;
    return ReadSize(word, bytes) == SizeWord::Size ? bytes : 0;
}

bool CliParseSizeOption(CliRun &run, const char *option, std::string_view word, ULONGLONG &size) {
    SizeWord read = ReadSize(word, size);
    if (read == SizeWord::Size)
        return true;
    if (read == SizeWord::TooLarge) {
        // The precision in %.*s bounds the print, since word need not end in a terminator.
        fprintf(run.Err, "tvcmd: %s too large: '%.*s' is more bytes than a size can count\n", option, (int)word.size(),
                word.data());
        return false;
    }
    fprintf(run.Err, "tvcmd: %s expects a whole number of bytes with an optional k, m, g or t suffix (got '%.*s')\n",
            option, (int)word.size(), word.data());
    return false;
}

bool CliCheckWholeSectors(CliRun &run, ULONGLONG size) {
    // A size of 0 passes, so a size that was not given is not refused here. 1000 leaves a
    // remainder of 488 and is refused.
    if (size % CLI_SECTOR_SIZE == 0)
        return true;
    fprintf(run.Err, "tvcmd: --size must be a multiple of %llu bytes\n", (unsigned long long)CLI_SECTOR_SIZE);
    return false;
}

// "raw" and an unknown name both give CLI_FS_RAW, so the result alone cannot tell them apart.
// compression is overwritten in either case. "fat" is not in the table and reads as unknown,
// although CliFsName can print it.
int CliParseFs(std::string_view word, bool &compression) {
    compression = false;
    for (const FsName &fs : kFsNames) {
        if (EqualsIgnoringCase(word, fs.Name)) {
            compression = fs.Compression;
            return fs.Code;
        }
    }
    return CLI_FS_RAW;
}

const char *CliFsName(int code) {
    if (code < 0 || code >= (int)(sizeof(kFsPrinted) / sizeof(kFsPrinted[0])))
        return "unknown";
    return kFsPrinted[code];
}

// Must name the same codes that CliFsFormatCode maps, or a file system accepted here would be
// formatted as TV_FS_NONE.
bool CliFsCreatable(int code) {
    return code == CLI_FS_FAT32 || code == CLI_FS_EXFAT || code == CLI_FS_NTFS;
}

USHORT CliFsFormatCode(int code) {
    switch (code) {
    case CLI_FS_FAT32:
        return TV_FS_FAT32;
    case CLI_FS_EXFAT:
        return TV_FS_EXFAT;
    case CLI_FS_NTFS:
        return TV_FS_NTFS;
    default:
        return TV_FS_NONE;
    }
}

bool CliParseClusterSize(CliRun &run, std::string_view word, ULONG &clusterSize) {
    ULONGLONG size = CliParseSize(word);
    // An unreadable size arrives as 0 and fails the lower bound. A power of two shares no bit with
    // the number below it: 4096 & 4095 is 0, while 6144 & 6143 is 4096 and is refused.
    if (size < CLI_MIN_CLUSTER_SIZE || size > CLI_MAX_CLUSTER_SIZE || (size & (size - 1)) != 0) {
        fprintf(run.Err, "tvcmd: --cluster-size must be a power of 2 between %u and %uM\n", CLI_MIN_CLUSTER_SIZE,
                CLI_MAX_CLUSTER_SIZE >> 20);
        return false;
    }
    // The cast cannot cut anything, as the upper bound of 32 MiB fits in 32 bits.
    clusterSize = (ULONG)size;
    return true;
}

bool CliParseNuma(CliRun &run, const std::string &word, LONG &node) {
    char *end = nullptr;
    // Cleared for the same reason as in ReadSize: the check below relies on ERANGE coming from
    // this call.
    errno = 0;
    long value = strtol(word.c_str(), &end, 10);
    // LONG is 32 bits: a value beyond it is a range error as it is where long is 32 bits.
    if (word.empty() || *end != '\0' || errno == ERANGE || value < 0 || value > 0x7FFFFFFFL) {
        fprintf(run.Err, "tvcmd: --numa expects a non-negative integer (got '%s')\n", word.c_str());
        return false;
    }
    node = (LONG)value;
    return true;
}

namespace {

bool SameWordIgnoringCase(std::string_view word, std::string_view lower) {
    if (word.size() != lower.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

} // namespace

// yes is written only on a match, so after false the caller's value is unchanged.
bool CliParseYesNo(CliRun &run, const char *option, std::string_view word, bool &yes) {
    for (std::string_view name : {"yes", "true", "1"}) {
        if (SameWordIgnoringCase(word, name)) {
            yes = true;
            return true;
        }
    }
    for (std::string_view name : {"no", "false", "0"}) {
        if (SameWordIgnoringCase(word, name)) {
            yes = false;
            return true;
        }
    }
    fprintf(run.Err, "tvcmd: %s expects yes or no (got '%.*s')\n", option, (int)word.size(), word.data());
    return false;
}

char CliLetterOf(std::string_view word) {
    if (word.empty())
        return 0;
    // Only the first character counts, so "x", "X:" and "xyz" all give 'X'. The cast through
    // unsigned char keeps a byte above 0x7F from being sign-extended into another character.
    WCHAR letter = TvapiLetterToUpper((WCHAR)(unsigned char)word[0]);
    if (letter < u'A' || letter > u'Z')
        return 0;
    return (char)letter;
}

int CliCheckMinimumSize(CliRun &run, int code, ULONGLONG size) {
    // The limit is one byte below 64 MiB, so exactly 67108864 bytes pass. This floor holds for
    // every code, before the file system's own minimum.
    if (size <= 0x3FFFFFF) {
        fprintf(run.Err, "tvcmd: --size too small (minimum %llu MB)\n", 64ULL);
        return -1;
    }
    // Stays 0 for file systems without a minimum of their own, which then always pass. The two
    // others come to 300 MB for xfs and 110 MB for btrfs.
    ULONGLONG minimum = 0;
    if (code == CLI_FS_XFS)
        minimum = 0x12C00000;
    else if (code == CLI_FS_BTRFS)
        minimum = 0x6E00000;
    if (size < minimum) {
        fprintf(run.Err, "tvcmd: --size too small for %s (minimum %llu MB)\n", CliFsName(code),
                (unsigned long long)(minimum >> 20));
        return -1;
    }
    return 0;
}

std::string CliFormatSize(ULONGLONG bytes) {
    char text[32];
    // Units are powers of 1024. Below 1 MB the value is cut to whole KB, so 1536 prints "1 KB" and
    // 500 prints "0 KB"; above it one decimal is rounded, so 1572864 prints "1.5 MB" and one byte
    // under 1 GB prints "1024.0 MB".
    if (bytes < 0x100000)
        snprintf(text, sizeof text, "%llu KB", (unsigned long long)(bytes >> 10));
    else if (bytes < 0x40000000)
        snprintf(text, sizeof text, "%.1f MB", (double)bytes / (double)(1ULL << 20));
    else if (bytes < 0x10000000000ULL)
        snprintf(text, sizeof text, "%.1f GB", (double)bytes / (double)(1ULL << 30));
    else
        snprintf(text, sizeof text, "%.1f TB", (double)bytes / (double)(1ULL << 40));
    return text;
}

USHORT CliLog2(ULONG powerOfTwo) {
    USHORT shift = 0;
    // Counts the halvings down to 1: 4096 gives 12. Both 0 and 1 give 0, and other values round
    // down.
    while (powerOfTwo > 1) {
        powerOfTwo >>= 1;
        ++shift;
    }
    return shift;
}
