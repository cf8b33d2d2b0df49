/*
 * Turns the words after a command into a filled request, or prints why it cannot and returns
 * false. Each reader takes its positional word first, if it has one, then runs ReadOptions over
 * the rest with the command's own option table, and only then checks for missing or conflicting
 * values, since options may come in any order. Requests are filled as the words are read, so after
 * a false result they can be partly set and should not be used.
 */
#include "cli_requests.h"

#include <cstdio>

#include "cli_labels.h"
#include "cli_options.h"
#include "cli_values.h"

namespace {

// One set of ids serves all the tables, which lets ApplyVolumeOption handle both "create" and
// "load". An id says what a value is for, not how the option was spelled.
enum OptionId {
    OPT_SIZE,
    OPT_FS,
    OPT_LETTER,
    OPT_VOLUME_LABEL,
    OPT_CLUSTER_SIZE,
    OPT_NUMA,
    OPT_HDD,
    OPT_TRIM,
    OPT_DYNAMIC,
    OPT_FORCE,
    OPT_TO,
    OPT_ADMIN_ONLY,
};

// --label and --letter share one id and both name the drive letter, so "--label=R --letter=S"
// leaves S. The label stored on the volume is --volume-label.
constexpr CliOptionSpec kCreateOptions[] = {
    {"--size", CLI_OPTION_VALUE, OPT_SIZE, CLI_MAX_VALUE_BYTES},
    {"--fs", CLI_OPTION_VALUE, OPT_FS, CLI_MAX_VALUE_BYTES},
    {"--label", CLI_OPTION_VALUE, OPT_LETTER, CLI_MAX_NAME_BYTES},
    {"--letter", CLI_OPTION_VALUE, OPT_LETTER, CLI_MAX_NAME_BYTES},
    {"--volume-label", CLI_OPTION_VALUE, OPT_VOLUME_LABEL, CLI_MAX_NAME_BYTES},
    {"--cluster-size", CLI_OPTION_VALUE, OPT_CLUSTER_SIZE, CLI_MAX_VALUE_BYTES},
    {"--numa", CLI_OPTION_VALUE, OPT_NUMA, CLI_MAX_VALUE_BYTES},
    {"--hdd", CLI_OPTION_FLAG, OPT_HDD, 0},
    {"--trim", CLI_OPTION_FLAG, OPT_TRIM, 0},
    {"--dynamic", CLI_OPTION_FLAG, OPT_DYNAMIC, 0},
};

// An option missing from this table, such as --size or --hdd, is reported as unknown for "load"
// although ApplyVolumeOption has a case for it.
constexpr CliOptionSpec kLoadOptions[] = {
    {"--label", CLI_OPTION_VALUE, OPT_LETTER, CLI_MAX_NAME_BYTES},
    {"--letter", CLI_OPTION_VALUE, OPT_LETTER, CLI_MAX_NAME_BYTES},
    {"--fs", CLI_OPTION_VALUE, OPT_FS, CLI_MAX_VALUE_BYTES},
    {"--volume-label", CLI_OPTION_VALUE, OPT_VOLUME_LABEL, CLI_MAX_NAME_BYTES},
    {"--cluster-size", CLI_OPTION_VALUE, OPT_CLUSTER_SIZE, CLI_MAX_VALUE_BYTES},
    {"--numa", CLI_OPTION_VALUE, OPT_NUMA, CLI_MAX_VALUE_BYTES},
    {"--trim", CLI_OPTION_FLAG, OPT_TRIM, 0},
    {"--dynamic", CLI_OPTION_FLAG, OPT_DYNAMIC, 0},
};

constexpr CliOptionSpec kRemoveOptions[] = {
    {"--force", CLI_OPTION_FLAG, OPT_FORCE, 0},
};

constexpr CliOptionSpec kResizeOptions[] = {
    {"--size", CLI_OPTION_VALUE, OPT_SIZE, CLI_MAX_VALUE_BYTES},
};

constexpr CliOptionSpec kSaveOptions[] = {
    {"--to", CLI_OPTION_VALUE, OPT_TO, CLI_MAX_VALUE_BYTES},
};

constexpr CliOptionSpec kCreateImageOptions[] = {
    {"--size", CLI_OPTION_VALUE, OPT_SIZE, CLI_MAX_VALUE_BYTES},
    {"--fs", CLI_OPTION_VALUE, OPT_FS, CLI_MAX_VALUE_BYTES},
    {"--volume-label", CLI_OPTION_VALUE, OPT_VOLUME_LABEL, CLI_MAX_NAME_BYTES},
};

constexpr CliOptionSpec kMountImageOptions[] = {
    {"--label", CLI_OPTION_VALUE, OPT_LETTER, CLI_MAX_NAME_BYTES},
    {"--letter", CLI_OPTION_VALUE, OPT_LETTER, CLI_MAX_NAME_BYTES},
    {"--fs", CLI_OPTION_VALUE, OPT_FS, CLI_MAX_VALUE_BYTES},
};

constexpr CliOptionSpec kSettingsOptions[] = {
    {"--admin-only", CLI_OPTION_VALUE, OPT_ADMIN_ONLY, CLI_MAX_VALUE_BYTES},
};

constexpr const char *kLetterWhat = "the label or letter";
constexpr const char *kPathWhat = "the image path";

// One option of "create" or "load"; false ends the command with 1.
bool ApplyVolumeOption(CliRun &run, int id, const std::string &value, CliVolumeConfig &config) {
    switch (id) {
    case OPT_SIZE:
        return CliParseSizeOption(run, "--size", value, config.Size);
    case OPT_FS:
        // The parse sets the file system code and the compression flag together, so a later --fs
        // replaces both.
        config.FsCode = CliParseFs(value, config.Compression);
        // Records that --fs was seen at all, which CliReadCreate tests instead of judging by the
        // code.
        config.FsGiven = true;
        return true;
    case OPT_LETTER:
        config.Letter = value;
        return true;
    case OPT_VOLUME_LABEL:
        config.VolumeLabel = value;
        return true;
    case OPT_CLUSTER_SIZE:
        return CliParseClusterSize(run, value, config.ClusterSize);
    case OPT_NUMA:
        return CliParseNuma(run, value, config.NumaNode);
    case OPT_HDD:
        config.Hdd = true;
        return true;
    case OPT_TRIM:
        config.Trim = true;
        return true;
    case OPT_DYNAMIC:
        config.Dynamic = true;
        return true;
    // An id added to the create or load table needs a case above; otherwise the command ends here
    // without a message.
    default:
        return false;
    }
}

// The one loop over a command's options: apply gets each option's id and value and returns
// false when the command must end with 1 (it printed why).
template <size_t N, typename Apply>
bool ReadOptions(CliRun &run, CliWords words, int first, const CliOptionSpec (&specs)[N], Apply apply) {
    // first is the index of the first option word: 1 after a positional word, 0 for commands
    // without one.
    CliOptionReader reader(run, words, first, specs);
    int id;
    std::string value;
    for (;;) {
        CliOptionResult result = reader.Next(id, value);
        if (result == CLI_OPTION_END)
            return true;
        // The failed result must be tested before apply is called: Next sets id and value only
        // when it finds an option, and id starts out uninitialized.
        if (result == CLI_OPTION_FAILED || !apply(id, value))
            return false;
    }
}

template <size_t N>
bool ReadVolumeOptions(CliRun &run, CliWords words, int first, const CliOptionSpec (&specs)[N],
                       CliVolumeConfig &config) {
    return ReadOptions(run, words, first, specs,
                       [&](int id, const std::string &value) { return ApplyVolumeOption(run, id, value, config); });
}

// Called only once all options are read, so "--trim --dynamic" and "--dynamic --trim" both pass.
bool TrimNeedsDynamic(CliRun &run, const CliVolumeConfig &config) {
    if (config.Trim && !config.Dynamic) {
        fprintf(run.Err, "tvcmd: --trim requires --dynamic\n");
        return false;
    }
    return true;
}

// What the engine takes as the size of a new volume or image: whole sectors, and for a
// dynamic store no more than its chunk table spans.
bool CheckNewSize(CliRun &run, int fsCode, ULONGLONG size, bool dynamic) {
    // The two checks report in opposite ways: the minimum check returns 0 when the size is fine,
    // the sector check returns true.
    if (CliCheckMinimumSize(run, fsCode, size) != 0 || !CliCheckWholeSectors(run, size))
        return false;
    if (dynamic && size > CLI_MAX_DYNAMIC_SIZE) {
        // Shifting right by 40 divides by 2^40, so a limit of 2^43 bytes would print as 8 TB.
        fprintf(run.Err, "tvcmd: --size too large for --dynamic (maximum %llu TB)\n",
                (unsigned long long)(CLI_MAX_DYNAMIC_SIZE >> 40));
        return false;
    }
    return true;
}

// A memory volume of any store is at most as large as the engine makes one.
bool CheckMemoryVolumeSize(CliRun &run, ULONGLONG size) {
    // The limit itself is still allowed.
    if (size <= CLI_MAX_VOLUME_SIZE)
        return true;
    fprintf(run.Err, "tvcmd: --size too large (maximum %llu TB)\n", (unsigned long long)(CLI_MAX_VOLUME_SIZE >> 40));
    return false;
}

} // namespace

bool CliReadCreate(CliRun &run, CliWords words, CliVolumeConfig &config) {
    if (!ReadVolumeOptions(run, words, 0, kCreateOptions, config))
        return false;
    // A size of 0 at this point is treated as a missing --size.
    if (config.Size == 0 || config.Letter.empty() || !config.FsGiven) {
        fprintf(run.Err, "tvcmd: --size, --label or --letter, and --fs are required\n");
        return false;
    }
    // The chain stops at the first failure, so only one problem is reported. A dynamic volume is
    // held to its own limit inside CheckNewSize, any other to the memory volume limit. The label
    // comes last and is converted in place; it has to wait for the final FsCode, because --fs may
    // follow --volume-label and decides how long the label may be.
    return TrimNeedsDynamic(run, config) && CheckNewSize(run, config.FsCode, config.Size, config.Dynamic) &&
           (config.Dynamic || CheckMemoryVolumeSize(run, config.Size)) &&
           CliConvertLabel(run, config.VolumeLabel, config.FsCode, config.VolumeLabel);
}

// The volume label leaves here as typed, in UTF-8, whereas CliReadCreate hands it back converted
// and checked.
bool CliReadLoad(CliRun &run, CliWords words, CliVolumeConfig &config) {
    if (words.Count == 0) {
        fprintf(run.Err, "tvcmd: load requires an image path\n");
        return false;
    }
    // Word 0 is taken as the path whatever it looks like: in "load --label=R x.img" the path
    // becomes "--label=R" and x.img is then refused as an unknown option.
    config.Path = words.Words[0];
    if (!CliCheckLength(run, config.Path, CLI_MAX_VALUE_BYTES, kPathWhat) ||
        !ReadVolumeOptions(run, words, 1, kLoadOptions, config))
        return false;
    if (config.Letter.empty()) {
        fprintf(run.Err, "tvcmd: --label or --letter is required for load\n");
        return false;
    }
    return TrimNeedsDynamic(run, config);
}

// The command name only fills in the message, so commands that take the same words can share this
// reader.
bool CliReadRemove(CliRun &run, CliWords words, const char *command, CliRemoveRequest &request) {
    if (words.Count == 0) {
        fprintf(run.Err, "tvcmd: %s requires a label or letter\n", command);
        return false;
    }
    request.Letter = words.Words[0];
    if (!CliCheckLength(run, request.Letter, CLI_MAX_NAME_BYTES, kLetterWhat))
        return false;
    // The table holds a single flag, so the id and the empty value are ignored; a second option
    // there would also set Force unless the id were tested.
    return ReadOptions(run, words, 1, kRemoveOptions, [&](int, const std::string &) {
        request.Force = true;
        return true;
    });
}

bool CliReadResize(CliRun &run, CliWords words, const char *command, CliResizeRequest &request) {
    if (words.Count == 0) {
        fprintf(run.Err, "tvcmd: %s requires a label or letter\n", command);
        return false;
    }
    request.Letter = words.Words[0];
    if (!CliCheckLength(run, request.Letter, CLI_MAX_NAME_BYTES, kLetterWhat))
        return false;
    // A size that does not parse ends the loop through the false result, so the check for a
    // missing size below is not reached.
    if (!ReadOptions(run, words, 1, kResizeOptions, [&](int, const std::string &value) {
            return CliParseSizeOption(run, "--size", value, request.Size);
        }))
        return false;
    if (request.Size == 0) {
        fprintf(run.Err, "tvcmd: --size is required for %s\n", command);
        return false;
    }
    // Only whole sectors are checked here: CheckNewSize also needs a file system code, and the
    // words of a resize do not carry one.
    return CliCheckWholeSectors(run, request.Size);
}

bool CliReadStatus(CliRun &run, CliWords words, std::string &letter) {
    if (words.Count == 0) {
        fprintf(run.Err, "tvcmd: status requires a label or letter\n");
        return false;
    }
    // Stored before its length is checked, so letter counts only when the result is true.
    letter = words.Words[0];
    return CliCheckLength(run, letter, CLI_MAX_NAME_BYTES, kLetterWhat);
}

bool CliReadSave(CliRun &run, CliWords words, CliSaveRequest &request) {
    if (words.Count == 0) {
        fprintf(run.Err, "tvcmd: save requires a label or letter\n");
        return false;
    }
    request.Letter = words.Words[0];
    if (!CliCheckLength(run, request.Letter, CLI_MAX_NAME_BYTES, kLetterWhat))
        return false;
    // Without --to the callback never runs and Target keeps what the caller put there; a repeated
    // --to overwrites the earlier one.
    return ReadOptions(run, words, 1, kSaveOptions, [&](int, const std::string &value) {
        request.Target = value;
        return true;
    });
}

bool CliReadCreateImage(CliRun &run, CliWords words, CliCreateImageRequest &request) {
    if (words.Count == 0) {
        fprintf(run.Err, "tvcmd: create-image requires an image path\n");
        return false;
    }
    request.Path = words.Words[0];
    if (!CliCheckLength(run, request.Path, CLI_MAX_VALUE_BYTES, kPathWhat))
        return false;
    // Kept beside the request because the code alone does not tell whether --fs was given.
    bool fsGiven = false;
    if (!ReadOptions(run, words, 1, kCreateImageOptions, [&](int id, const std::string &value) {
            if (id == OPT_SIZE) {
                return CliParseSizeOption(run, "--size", value, request.Size);
            } else if (id == OPT_FS) {
                bool compression;
                request.FsCode = CliParseFs(value, compression);
                fsGiven = true;
                // Refused as soon as it is read, so a compressed name is an error even if a later
                // --fs names a plain file system.
                if (compression) {
                    fprintf(run.Err, "tvcmd: ntfsc/btrfsc are create/load only; create-image stores the base FS\n");
                    return false;
                }
            } else {
                // Only --volume-label is left of this table's options; a new entry needs its own
                // branch or its value would end up as the label.
                request.VolumeLabel = value;
            }
            return true;
        }))
        return false;
    if (request.Size == 0 || !fsGiven) {
        fprintf(run.Err, "tvcmd: --size and --fs are required\n");
        return false;
    }
    // An image is never dynamic here, hence the false, which skips the chunk table limit; the
    // memory volume limit is not applied either. As in CliReadCreate, the label is converted in
    // place once the file system is final.
    return CheckNewSize(run, request.FsCode, request.Size, false) &&
           CliConvertLabel(run, request.VolumeLabel, request.FsCode, request.VolumeLabel);
}

bool CliReadMountImage(CliRun &run, CliWords words, CliMountRequest &request) {
    if (words.Count == 0) {
        fprintf(run.Err, "tvcmd: mount-image requires an image path\n");
        return false;
    }
    request.Path = words.Words[0];
    if (!CliCheckLength(run, request.Path, CLI_MAX_VALUE_BYTES, kPathWhat))
        return false;
    // The table has two ids, so whatever is not the letter is --fs.
    if (!ReadOptions(run, words, 1, kMountImageOptions, [&](int id, const std::string &value) {
            if (id == OPT_LETTER) {
                request.Letter = value;
                return true;
            }
            // The image carries its own file system; only the compression names are refused.
            bool compression;
            // The returned code is dropped, so "--fs=exfat" gives the same request as no --fs at
            // all.
            CliParseFs(value, compression);
            if (compression) {
                fprintf(run.Err, "tvcmd: ntfsc/btrfsc are create/load only; the image already carries its "
                                 "compression state\n");
                return false;
            }
            return true;
        }))
        return false;
    // Tested after the loop, because the letter may come before or after --fs.
    if (request.Letter.empty()) {
        fprintf(run.Err, "tvcmd: --label or --letter is required for mount-image\n");
        return false;
    }
    return true;
}

bool CliReadSetSettings(CliRun &run, CliWords words, bool &adminOnly) {
    if (words.Count == 0) {
        fprintf(run.Err, "tvcmd: set-settings requires --admin-only=<yes|no>\n");
        return false;
    }
    // Reading starts at word 0 and at least one word is present, so a true result means
    // --admin-only was parsed at least once; if it is repeated, the last value stands.
    return ReadOptions(run, words, 0, kSettingsOptions, [&](int, const std::string &value) {
        return CliParseYesNo(run, "--admin-only", value, adminOnly);
    });
}
