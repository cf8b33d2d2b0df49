// The usage text, printed for a missing, unknown or help command and after an unknown option.
#pragma once

#include <cstdio>

extern const char *const CliUsageText;

void CliPrintUsage(FILE *stream);
