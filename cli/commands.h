// The command handlers: each reads its words, runs its worker and returns the exit code.
#pragma once

#include "cli_requests.h"
#include "cli_run.h"

int CmdCreate(CliRun &run, CliWords words);
int CmdLoad(CliRun &run, CliWords words);
int CmdDestroy(CliRun &run, CliWords words);
int CmdUnmountImage(CliRun &run, CliWords words);
int CmdList(CliRun &run, CliWords words);
int CmdStatus(CliRun &run, CliWords words);
int CmdSaveAll(CliRun &run, CliWords words);
int CmdResizeVolume(CliRun &run, CliWords words);
int CmdResizeImage(CliRun &run, CliWords words);
int CmdSave(CliRun &run, CliWords words);
int CmdCreateImage(CliRun &run, CliWords words);
int CmdMountImage(CliRun &run, CliWords words);
int CmdGetSettings(CliRun &run, CliWords words);
int CmdSetSettings(CliRun &run, CliWords words);

// The workers behind them: 0 or a negative code.
int CliCreateVolume(CliRun &run, const CliVolumeConfig &config, char &letter);
int CliLoadImage(CliRun &run, const CliVolumeConfig &config, char &letter);
