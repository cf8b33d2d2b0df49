// Reading values from words (sizes, file systems, cluster sizes, NUMA nodes, letters), the
// minimum sizes, and byte counts for people.
#pragma once

#include <string>
#include <string_view>

#include "cli_run.h"
#include "nt/types.h"

// The tool's file-system codes; only fat32, exfat and ntfs can be created.
enum CliFsCode : int {
    CLI_FS_RAW = 0,
    CLI_FS_EXT2 = 1,
    CLI_FS_EXT4 = 2,
    CLI_FS_XFS = 3,
    CLI_FS_BTRFS = 4,
    CLI_FS_FAT32 = 5,
    CLI_FS_EXFAT = 6,
    CLI_FS_NTFS = 7,
    CLI_FS_HFS = 8,
    CLI_FS_APFS = 9,
    CLI_FS_FAT = 10, // FAT12 or FAT16, as the engine makes when FAT32 does not fit; only printed
};

constexpr ULONG CLI_MIN_CLUSTER_SIZE = 512;
constexpr ULONG CLI_MAX_CLUSTER_SIZE = 0x2000000;

// A byte count with an optional k, m, g or t suffix (any case); 0 when the word is not a
// size or the size does not fit in 64 bits. 0 counts as not given everywhere.
ULONGLONG CliParseSize(std::string_view word);

// The value of a size option ("--size"): false after "OPTION expects a whole number of bytes
// ..." when the word is no size at all (a sign, a fraction, an exponent, too large), so that
// such a value is not taken for a missing one. "0" is a size, and reads as not given.
bool CliParseSizeOption(CliRun &run, const char *option, std::string_view word, ULONGLONG &size);

// The engine's sizes are whole 512-byte sectors; a dynamic store spans at most 256 TiB.
constexpr ULONGLONG CLI_SECTOR_SIZE = 512;
constexpr ULONGLONG CLI_MAX_DYNAMIC_SIZE = 256ULL << 40;
// The largest memory volume the engine makes, of any store.
constexpr ULONGLONG CLI_MAX_VOLUME_SIZE = 256ULL << 40;

// false after "--size must be a multiple of 512 bytes" when it is not.
bool CliCheckWholeSectors(CliRun &run, ULONGLONG size);

// The file-system code of a name; unknown names give CLI_FS_RAW. compression is set for
// "ntfsc" and "btrfsc".
int CliParseFs(std::string_view word, bool &compression);

// The name printed for a file-system code.
const char *CliFsName(int code);

// Whether the code is one the engine can format, and its TvFormatSpec file-system code.
bool CliFsCreatable(int code);
USHORT CliFsFormatCode(int code);

// "--cluster-size": a power of two from 512 to 32 MiB. Prints the message and returns false
// for anything else.
bool CliParseClusterSize(CliRun &run, std::string_view word, ULONG &clusterSize);

// "--numa": a non-negative decimal integer, nothing after it. Prints the message and returns
// false for anything else.
bool CliParseNuma(CliRun &run, const std::string &word, LONG &node);

// "--admin-only": yes, true or 1 for yes; no, false or 0 for no; in any letter case. Prints
// the message and returns false for anything else, so that a typo never opens the engine.
bool CliParseYesNo(CliRun &run, const char *option, std::string_view word, bool &yes);

// The drive of a letter word: its first character upper-cased, 'A' to 'Z'; 0 otherwise.
char CliLetterOf(std::string_view word);

// 0, or -1 after printing why the size is too small for the file system.
int CliCheckMinimumSize(CliRun &run, int code, ULONGLONG size);

// "%llu KB", "%.1f MB", "%.1f GB" or "%.1f TB".
std::string CliFormatSize(ULONGLONG bytes);

// log2 of a power of two.
USHORT CliLog2(ULONG powerOfTwo);
