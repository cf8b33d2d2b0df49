// tvcmd's entry: the command word, its handler, and the exit code.
#pragma once

#include "cli_run.h"

// argv[0] is the program; returns the exit code (0 success, 1 failure).
int CliMain(CliRun &run, int argc, char **argv);
