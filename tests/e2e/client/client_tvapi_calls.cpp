// Auto volumes and installation through tvapi's exports, as the manager makes them.
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "client.h"
#include "protocol/bit_words.h"
#include "tvapi.h"

namespace {

// Keeps the low byte of each UTF-16 unit, so only ASCII text is sure to print as it was. A null
// pointer gives an empty string.
std::string Narrow(PCWSTR text) {
    std::string out;
    for (; text && *text; ++text)
        out += (char)*text;
    return out;
}

// Widens byte by byte without decoding, which is right for ASCII arguments; a UTF-8 sequence would
// become one unit per byte.
std::u16string Wide(const char *text) {
    return std::u16string(text, text + std::strlen(text));
}

// Takes the pointer by value, so the caller's own variable is not cleared and must not be used
// afterwards.
void Free(PVOID block) {
    if (block)
        TvapiFree(&block);
}

// Turns a result into the exit code, 0 or 1. The error code is read here, so no other tvapi call
// may come between the failing one and this.
int Report(bool ok, const char *what) {
    if (ok)
        std::printf("%s: ok\n", what);
    else
        std::printf("%s failed (err %lu)\n", what, (unsigned long)TvapiGetErrorCode());
    return ok ? 0 : 1;
}

// One line per record, from the record readers.
int ListAutoVolumes() {
    TvAutoVolumeRecord *list = nullptr;
    ULONG count = 0;
    if (!TvapiGetAutoVolumes(&list, &count))
        return Report(false, "list");
    std::printf("%lu auto volumes\n", (unsigned long)count);
    TvAutoVolumeRecord *record = list;
    // The library steps from record to record; the count ends the walk, not a null pointer.
    for (ULONG i = 0; i < count; i++, record = TvapiGetNextAutoVolume(record)) {
        PSTR label = TvapiGetAutoVolumeLabel(record);
        PWSTR image = TvapiGetAutoVolumeImagePath(record);
        PWSTR *folders = nullptr;
        ULONG folderCount = 0;
        TvapiGetInitialFolders(record, &folders, &folderCount);
        std::string folderText;
        for (ULONG f = 0; f < folderCount; f++) {
            if (f != 0)
                folderText += ',';
            folderText += Narrow(folders[f]);
        }
        std::printf("%c: size=%llu fs=%lu label=%s image=%s folders=%s record=%lu\n", (char)record->DriveLetter,
                    (unsigned long long)record->VolumeSize, (unsigned long)record->FileSystem, label ? label : "(null)",
                    image ? Narrow(image).c_str() : "(none)", folderText.c_str(),
                    (unsigned long)TvapiGetAutoVolumeSize(record));
        // The label, image path and folder array are fetched anew for each record and freed in the
        // same pass. The list goes last, since record points into it until the loop ends.
        Free(label);
        Free(image);
        Free(folders);
    }
    Free(list);
    return 0;
}

} // namespace

int RunTvapiCall(int argc, char **argv) {
    std::string command = argv[1];
    if (command == "install" && argc == 4) {
        // If a successful call left reboot unwritten, the output would show this 7.
        UCHAR reboot = 7;
        bool ok = TvapiInstallEngine(Wide(argv[2]).c_str(), (UCHAR)std::atoi(argv[3]), &reboot);
        if (ok)
            std::printf("restart needed: %u\n", reboot);
        return Report(ok, "install");
    }
    if (command == "uninstall" && argc == 3)
        return Report(TvapiUninstallEngine(Wide(argv[2]).c_str()), "uninstall");
    if (command == "start-engine" && argc == 2)
        return Report(TvapiStartEngine(), "start");
    if (command == "reboot" && argc == 2)
        return Report(TvapiReboot(0), "reboot");
    // The commands above run without a connection, the ones below need it. An unknown name or a
    // wrong argument count also gets this far, so it reports "connect failed" when the library
    // cannot initialise.
    if (!TvapiInitialize([](TvVolumeHandle, ULONG) -> ULONG { return 0; }))
        return Report(false, "connect");
    if (command == "auto-list" && argc == 2)
        return ListAutoVolumes();
    // An image of "-" passes null, meaning no image path. The temporary string from Wide lives
    // until the whole statement ends, so its pointer holds during the call.
    if (command == "auto-add" && argc == 5) // LETTER LABEL IMAGE|-
        return Report(TvapiAddAutoVolume((WCHAR)argv[2][0], TV_MOUNT_MEMORY, 0, 64ull << 20,
                                         TvMakeFormatSpec(TV_FS_EXFAT, 0), argv[3],
                                         std::strcmp(argv[4], "-") ? Wide(argv[4]).c_str() : nullptr),
                      "add");
    if (command == "auto-add-ex" && argc >= 4) { // LETTER LABEL FOLDER...
        std::vector<std::u16string> names;
        for (int i = 4; i < argc; i++)
            names.push_back(Wide(argv[i]));
        // The pointers are collected only after names is complete: a growing vector moves its
        // strings, and c_str() of a short one would then dangle. With no folders given the count
        // is 0.
        std::vector<const WCHAR *> folders;
        for (const std::u16string &name : names)
            folders.push_back(name.c_str());
        return Report(TvapiAddAutoVolumeEx((WCHAR)argv[2][0], nullptr, 0, TV_MOUNT_MEMORY, 0, 0, 32ull << 20,
                                           TvMakeFormatSpec(TV_FS_FAT32, 0), argv[3], nullptr, folders.data(),
                                           (ULONG)folders.size(), 0, 0),
                      "add");
    }
    if (command == "auto-delete" && argc == 3)
        return Report(TvapiDeleteAutoVolume((WCHAR)argv[2][0]), "delete");
    if (command == "unlink" && argc == 3) { // LETTER: the volume keeps going without its letters
        TvVolumeHandle handle = 0;
        // The link is deleted only if the letter was found; otherwise handle is still 0 and the
        // lookup's error is the one reported.
        return Report(TvapiFindVolumeByLetter((WCHAR)argv[2][0], &handle) && TvapiDeleteLink(handle, 0), "unlink");
    }
    if (command == "auto-delete-all" && argc == 2)
        return Report(TvapiDeleteAllAutoVolumes(), "delete all");
    std::fprintf(stderr, "unknown tvapi call\n");
    return 2;
}
