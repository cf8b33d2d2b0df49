// Drive letters of volumes: global and per-logon-session letters of engine-owned devices
// (recorded with the mount manager under the volume's unique id), letters of a port disk's
// partition volumes, and their removal, also when the owning logon session ends.
#pragma once

#include <ntddk.h>

struct TvVolume;

// Partition selector: every partition volume of a port disk in turn.
#define LETTERS_ALL_PARTITIONS 0xFFFFFFFFu

// Gives the volume its drive letter (upper-cased) and, on a port disk, up to 26 additional
// letters. sessionLocal makes the letter visible only in the caller's logon session logonId.
NTSTATUS LettersAssign(TvVolume *volume, ULONG partition, WCHAR letter, const WCHAR *additional, UCHAR additionalCount,
                       UCHAR sessionLocal, ULONG sessionId, PLUID logonId);

// Gives a port disk's partitions the volume's letters again (tvport reported that its links
// changed); nothing for a volume without a letter. Driver entry installs it as
// VolPortLinksChangedHook.
void LettersRecreate(TvVolume *volume);

// Removes the volume's letters (nothing for a null volume) and posts event 3.
NTSTATUS LettersRemove(TvVolume *volume, ULONG partition);

// The per-logon-session clean-up: registered at driver entry, unregistered on a failed start.
NTSTATUS LettersRegisterSessionRoutine();
void LettersUnregisterSessionRoutine();

// The engine's 64-byte digest of its control device's name, the second half of every unique
// id; driver entry fills it.
NTSTATUS LettersSetDeviceNameDigest(PCUNICODE_STRING controlDeviceName);
