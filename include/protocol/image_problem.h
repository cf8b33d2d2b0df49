// ImageProblem: the problem code of TvCreateResult; it tells at which stage, or why, a
// creation or an image was refused. A volume may exist with a non-zero code.
#pragma once

#include "nt/types.h"

enum ImageProblem : ULONG {
    TV_PROBLEM_NONE = 0,
    TV_PROBLEM_NOT_NATIVE_IMAGE = 1, // wrong header magic, or a virtual disk given to an image mount
    TV_PROBLEM_NO_BACKEND = 2,
    TV_PROBLEM_SIZE_MISMATCH = 3,
    TV_PROBLEM_VERSION = 4,
    TV_PROBLEM_PATH_OR_FILE = 7,
    TV_PROBLEM_PARTITION_OR_FORMAT = 8,
    TV_PROBLEM_EARLY = 10, // the initial value
    TV_PROBLEM_DIFFERENCING_VHD = 12,
    TV_PROBLEM_VHDX_NOT_CLEAN = 13,
    TV_PROBLEM_NOT_ONE_PARTITION = 14,
    TV_PROBLEM_4K_SECTORS = 15,
    TV_PROBLEM_DAMAGED = 16,
    TV_PROBLEM_UNSUPPORTED_FEATURE = 17,
    TV_PROBLEM_TOO_LARGE = 18,
    TV_PROBLEM_HARD_DISK_FROM_VHD = 19,
};
