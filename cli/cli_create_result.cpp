/*
 * Turns the status and problem code of a failed creation or mount into an exit code and an
 * optional message. The tables are searched from the most specific cause to the vaguest: a problem
 * that explains itself, then the status, then the stage that failed. The first match wins, so
 * moving a table or a row to another place can change what the user reads.
 */
#include "cli_create_result.h"

#include <cerrno>

#include "cli_errors.h"
#include "nt/status.h"
#include "protocol/image_problem.h"

namespace {

// The cast gives the constant the signed type of the Status field it is compared with.
constexpr NTSTATUS kStatusInvalidVolumeLabel = (NTSTATUS)0xC0000086L;
// A wildcard for StatusRow only; the ProblemRow tables compare the problem code exactly.
constexpr ULONG kAnyProblem = 0xFFFFFFFF;

// Serves both the first and the last table; a match in either gives -EIO, so a row carries no code
// of its own.
struct ProblemRow {
    ULONG Problem;
    const char *Message;
};

// Problems that tell the whole cause, whatever the status.
constexpr ProblemRow kProblemMessages[] = {
    {TV_PROBLEM_NOT_NATIVE_IMAGE, "tvcmd: the file is not a Tellvane volume image\n"},
    {TV_PROBLEM_SIZE_MISMATCH, "tvcmd: the image file is shorter or longer than its header says "
                               "(truncated or damaged)\n"},
    {TV_PROBLEM_VERSION, "tvcmd: the Tellvane volume image has a version this engine does not read\n"},
    {TV_PROBLEM_DIFFERENCING_VHD, "tvcmd: differencing virtual hard disks are not supported\n"},
    {TV_PROBLEM_VHDX_NOT_CLEAN, "tvcmd: the VHDX was not closed cleanly; attach and detach it in Windows first\n"},
    {TV_PROBLEM_NOT_ONE_PARTITION, "tvcmd: the image must hold exactly one data partition\n"},
    {TV_PROBLEM_4K_SECTORS, "tvcmd: images with 4096-byte sectors are not supported\n"},
    {TV_PROBLEM_DAMAGED, "tvcmd: the virtual hard disk is damaged or uses an unsupported feature\n"},
    {TV_PROBLEM_UNSUPPORTED_FEATURE, "tvcmd: the virtual hard disk is damaged or uses an unsupported feature\n"},
    {TV_PROBLEM_TOO_LARGE, "tvcmd: the virtual hard disk is too large to be loaded\n"},
    {TV_PROBLEM_HARD_DISK_FROM_VHD, "tvcmd: hard disk emulation is not available for virtual hard disks\n"},
};

struct StatusRow {
    NTSTATUS Status;
    ULONG Problem; // kAnyProblem: at any stage
    CliRefusal Refusal;
};

// Then the status, at the stage the problem names.
constexpr StatusRow kStatusRefusals[] = {
    {STATUS_OBJECT_NAME_NOT_FOUND, TV_PROBLEM_PATH_OR_FILE, {-ENOENT, nullptr}},
    {STATUS_OBJECT_PATH_NOT_FOUND, TV_PROBLEM_PATH_OR_FILE, {-ENOENT, nullptr}},
    {STATUS_NO_SUCH_FILE, TV_PROBLEM_PATH_OR_FILE, {-ENOENT, nullptr}},
    {STATUS_ACCESS_DENIED, kAnyProblem, {-EACCES, nullptr}},
    {STATUS_INVALID_PARAMETER, TV_PROBLEM_EARLY, {-EINVAL, nullptr}}, // refused before anything was made
    {STATUS_INSUFFICIENT_RESOURCES, kAnyProblem, {-ENOMEM, nullptr}},
    {STATUS_NO_MEMORY, kAnyProblem, {-ENOMEM, nullptr}},
    {kStatusInvalidVolumeLabel,
     kAnyProblem,
     {-EINVAL, "tvcmd: the volume label cannot be written on this file system: it is too long, or it holds a "
               "character the file system does not allow (FAT: control characters, * ? . , ; : / \\ | + = < > [ ] "
               "\" and a leading blank)\n"}},
};

// Last, a stage that failed for a reason the status does not name further.
constexpr ProblemRow kStageMessages[] = {
    {TV_PROBLEM_PATH_OR_FILE, "tvcmd: the image file could not be opened or read\n"},
    {TV_PROBLEM_PARTITION_OR_FORMAT, "tvcmd: the file system could not be laid out with this size, cluster "
                                     "size and label\n"},
};

} // namespace

// Success is not recognised here: a clean result would come out as -EIO, so the caller must check
// first.
CliRefusal CliCreateRefusal(const TvCreateResult &result) {
    // The image in use comes first: it is the one the engine meets when it opens the file.
    if (result.Status == STATUS_SHARING_VIOLATION)
        return {CLI_E_IMAGE_IN_USE, nullptr};
    // The status is ignored here, so a damaged image keeps its message even when the status is one
    // the next table lists.
    for (const ProblemRow &row : kProblemMessages)
        if (row.Problem == result.Problem)
            return {-EIO, row.Message};
    // STATUS_ACCESS_DENIED while opening the file ends here as -EACCES and never reaches the stage
    // message for that problem. STATUS_INVALID_PARAMETER from the format stage does not match its
    // TV_PROBLEM_EARLY row and falls through to the layout message.
    for (const StatusRow &row : kStatusRefusals)
        if (row.Status == result.Status && (row.Problem == kAnyProblem || row.Problem == result.Problem))
            return row.Refusal;
    for (const ProblemRow &row : kStageMessages)
        if (row.Problem == result.Problem)
            return {-EIO, row.Message};
    // Neither the problem nor the status is listed, so only the general code is left.
    return {-EIO, nullptr};
}
