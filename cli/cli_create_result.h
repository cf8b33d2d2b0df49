// Why the engine refused a creation or an image mount, from the status and the image-problem
// code of its TvCreateResult: the tool's code and, where the tool has one, the message
// printed before the command's failure line.
#pragma once

#include "tvapi.h"

struct CliRefusal {
    int Code;
    const char *Message; // with "tvcmd: " and the line break; null for none
};

// The refusal of a result that is not clean.
CliRefusal CliCreateRefusal(const TvCreateResult &result);
