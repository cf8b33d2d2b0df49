// e2e_client: a second program on the engine, linking tvapi as the manager would. Each
// subcommand prints what it saw on standard output and exits 0 when it could look at all.
#pragma once

#include <cstddef>

// "events": registers for events, prints "ready", waits for a volume's destruction (event
// 5) and prints the event codes it saw in order, repeated codes once.
int RunEvents();

// "grow TVCMD LETTER": lists the volumes while, between the size call and the data call of
// the list, another process (TVCMD create ... --letter LETTER) adds one.
int RunGrowth(const char *tvcmd, const char *letter);

// "create-local LETTER": a 64 MiB exFAT volume whose letter only this logon session sees.
int RunCreateSessionLocal(const char *letter);

// "add-auto LETTER": records an exFAT auto volume of 64 MiB labelled AUTO at LETTER.
int RunAddAutoVolume(const char *letter);

// "save-at-shutdown LETTER": marks the volume at LETTER to be saved to its image at shutdown.
int RunSaveAtShutdown(const char *letter);

// "autoflush LETTER PERIOD FLAGS": sets the volume's autoflush as the manager does.
int RunAutoflush(const char *letter, const char *period, const char *flags);

// "format LETTER ntfs|exfat": the engine formats the volume (NTFS's backup boot sector is
// the volume's last sector).
int RunFormat(const char *letter, const char *fileSystem, const char *clusterExponent);

// "create-unlettered": creates a 64 MiB exFAT volume, prints "created by PID" and waits,
// without giving it a letter, until it is ended.
int RunCreateUnlettered();

// Calls of tvapi's exports: "install INF START", "uninstall INF", "start-engine",
// "auto-add LETTER LABEL IMAGE|-", "auto-add-ex LETTER LABEL FOLDER...", "auto-list",
// "auto-delete LETTER", "auto-delete-all". Each prints "NAME: ok" or "NAME failed (err N)".
int RunTvapiCall(int argc, char **argv);

// "frames WORD...": runs tvcmd WORD... in this process, counting the frames it sends to the
// machine; prints the command's output, then "exit CODE, frames: N".
int RunCountedTvcmd(int argc, char **argv);

// Sends RECORD followed by LABEL's bytes to the engine's control device as one device-control
// call with CODE. False, with the last error set, when the engine refused it or could not be
// opened (which it prints).
bool SendRecordWithLabel(unsigned long code, const void *record, size_t recordSize, const char *label);
