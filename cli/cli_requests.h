// What each command reads from its words, and the checks made before the engine is asked.
// Every reader prints its own message and returns false when the command must end with 1.
#pragma once

#include <string>

#include "cli_run.h"
#include "nt/types.h"

// "create" and "load".
struct CliVolumeConfig {
    std::string Path;   // load only
    ULONGLONG Size = 0; // create only; 0 = not given
    int FsCode = 0;
    bool FsGiven = false;
    bool Compression = false;
    std::string Letter;      // the letter word as typed
    std::string VolumeLabel; // create: in the engine's code page once read (cli_labels.h)
    ULONG ClusterSize = 0;   // 0 = default
    LONG NumaNode = -1;      // -1 = not given
    bool Hdd = false;
    bool Trim = false;
    bool Dynamic = false;
};

// "destroy" and "unmount-image".
struct CliRemoveRequest {
    std::string Letter;
    bool Force = false;
};

// "resize" and "resize-image".
struct CliResizeRequest {
    std::string Letter;
    ULONGLONG Size = 0;
};

struct CliSaveRequest {
    std::string Letter;
    std::string Target; // empty without --to
};

struct CliCreateImageRequest {
    std::string Path;
    ULONGLONG Size = 0;
    int FsCode = 0;
    std::string VolumeLabel; // in the engine's code page once read (cli_labels.h)
};

struct CliMountRequest {
    std::string Path;
    std::string Letter;
};

bool CliReadCreate(CliRun &run, CliWords words, CliVolumeConfig &config);
bool CliReadLoad(CliRun &run, CliWords words, CliVolumeConfig &config);
// command is "destroy" or "unmount-image".
bool CliReadRemove(CliRun &run, CliWords words, const char *command, CliRemoveRequest &request);
// command is "resize" or "resize-image".
bool CliReadResize(CliRun &run, CliWords words, const char *command, CliResizeRequest &request);
bool CliReadStatus(CliRun &run, CliWords words, std::string &letter);
bool CliReadSave(CliRun &run, CliWords words, CliSaveRequest &request);
bool CliReadCreateImage(CliRun &run, CliWords words, CliCreateImageRequest &request);
bool CliReadMountImage(CliRun &run, CliWords words, CliMountRequest &request);
bool CliReadSetSettings(CliRun &run, CliWords words, bool &adminOnly);
