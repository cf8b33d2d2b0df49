// "create" and "load": a memory volume, empty or filled from an image, linked at its letter.
#include <cerrno>
#include <cstdio>

#include "cli_errors.h"
#include "cli_system.h"
#include "cli_values.h"
#include "cli_workers.h"
#include "commands.h"
#include "protocol/bit_words.h"

namespace {

ULONG VolumeMountFlags(const CliVolumeConfig &config) {
    ULONG flags = TV_MOUNT_MEMORY;
    if (config.NumaNode >= 0)
        flags |= TV_MOUNT_NUMA_NODE;
    if (config.Dynamic)
        flags |= TV_MOUNT_DYNAMIC;
    if (config.Trim)
        flags |= TV_MOUNT_DISCARD;
    if (config.Hdd)
        flags |= CLI_HARD_DISK_FLAGS;
    return flags;
}

ULONG NumaNodeOf(const CliVolumeConfig &config) {
    return config.NumaNode >= 0 ? (ULONG)config.NumaNode : 0;
}

// The end of a creation: with a NUMA node given, the store's pages come only from that node,
// so a store the engine cannot allocate names the node.
int FinishOnNode(CliRun &run, const CliVolumeConfig &config, BOOL8 sent, const TvCreateResult &result, char letter) {
    int code = CliFinishCreation(run, sent, result, letter);
    if (code == -ENOMEM && config.NumaNode >= 0)
        fprintf(run.Err, "tvcmd: NUMA node %ld does not exist or has too little free memory for this disk\n",
                (long)config.NumaNode);
    return code;
}

} // namespace

int CliCreateVolume(CliRun &run, const CliVolumeConfig &config, char &letter) {
    // A file system the engine cannot make needs no engine to refuse it.
    if (!CliFsCreatable(config.FsCode))
        return CLI_E_UNSUPPORTED_FS;
    int code = CliFreeLetter(run, config.Letter, letter);
    if (code != 0)
        return code;
    USHORT clusterShift = config.ClusterSize != 0 ? CliLog2(config.ClusterSize) : 0;
    TvFormatSpec spec = TvMakeFormatSpec(CliFsFormatCode(config.FsCode), clusterShift);
    ULONG options = config.FsCode == CLI_FS_NTFS && config.Compression ? TV_FORMAT_OPTION_COMPRESS : 0;
    TvCreateResult result = {};
    BOOL8 sent = TvapiCreateMemoryVolumeEx(config.Size, nullptr, VolumeMountFlags(config), NumaNodeOf(config), spec,
                                           options, config.VolumeLabel.c_str(), &result);
    return FinishOnNode(run, config, sent, result, letter);
}

int CliLoadImage(CliRun &run, const CliVolumeConfig &config, char &letter) {
    int code = CliFreeLetter(run, config.Letter, letter);
    if (code != 0)
        return code;
    std::u16string path;
    code = CliConvertPath(run, config.Path, path);
    if (code != 0)
        return code;
    if (!CliFileExists(path))
        return -ENOENT;
    CliWaitForFile(path);
    ULONG flags = VolumeMountFlags(config);
    // A native image that holds a whole disk is loaded as one; virtual disks never are.
    TvapiProbeResult probe = {};
    if ((!TvapiProbeImage(path.c_str(), &probe) || probe.Kind == TVAPI_IMAGE_NOT_VIRTUAL_DISK) &&
        CliHasDiskLayout(path))
        flags |= CLI_HARD_DISK_FLAGS;
    TvCreateResult result = {};
    BOOL8 sent = TvapiCreateMemoryVolumeEx(0, path.c_str(), flags, NumaNodeOf(config), 0, 0, nullptr, &result);
    return FinishOnNode(run, config, sent, result, letter);
}

int CmdCreate(CliRun &run, CliWords words) {
    CliVolumeConfig config;
    if (!CliReadCreate(run, words, config))
        return 1;
    char letter = 0;
    int code = CliCreateVolume(run, config, letter);
    if (code != 0) {
        fprintf(run.Err, "tvcmd: create failed: %s\n", CliErrorText(code));
        return 1;
    }
    CliPrintCreated(run, "Created", "mounted at", config.Letter, letter);
    return 0;
}

int CmdLoad(CliRun &run, CliWords words) {
    CliVolumeConfig config;
    if (!CliReadLoad(run, words, config))
        return 1;
    char letter = 0;
    int code = CliLoadImage(run, config, letter);
    if (code != 0) {
        fprintf(run.Err, "tvcmd: load failed: %s\n", CliErrorText(code));
        return 1;
    }
    CliPrintCreated(run, "Loaded", "mounted at", config.Letter, letter);
    return 0;
}
