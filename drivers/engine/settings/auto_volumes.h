// Auto volumes: volume definitions kept under the service key's "Options\Auto" and
// recreated at every boot. One subkey per drive letter ("E:") holds one value per field of
// TvAutoVolumeRecord. Every routine runs at PASSIVE_LEVEL and takes the open "Options\Auto"
// key from the caller (driver entry keeps it open for the engine's life).
#pragma once

#include <ntddk.h>

#include "protocol/records.h"

// Value names under a letter's subkey.
#define AUTOVOL_MOUNT_FLAGS u"MountFlags"
#define AUTOVOL_NUMA_NODE u"NumaNodeIndex"
#define AUTOVOL_PROPERTIES u"Properties"
#define AUTOVOL_VOLUME_SIZE u"VolumeSize"
#define AUTOVOL_FILE_SYSTEM u"FileSystem"
#define AUTOVOL_AUTOFLUSH_FLAGS u"AutoflushFlags"
#define AUTOVOL_AUTOFLUSH_PERIOD u"AutoflushPeriod"
#define AUTOVOL_IMAGE_PATH u"ImageFilePath"
#define AUTOVOL_INITIAL_FOLDERS u"InitialFolders"
#define AUTOVOL_VOLUME_LABEL u"VolumeLabel"
#define AUTOVOL_ADDITIONAL_LETTERS u"AdditionalLetters"
// The string form ("S-1-5-21-...") of the user who stored the definition, so that the
// boot-time open of its image can be made with that user's rights.
#define AUTOVOL_OWNER u"OwnerSid"

// The key name of a drive letter: the upper-case letter and ":". name must hold 3
// characters. STATUS_INVALID_PARAMETER for anything but A-Z and a-z.
NTSTATUS SettingsAutoVolumeKeyName(WCHAR letter, WCHAR *name, UNICODE_STRING *view);

// Whether the letter is the system drive's (the machine's "C:", there from boot): an auto
// volume for it would never get its letter.
BOOLEAN SettingsIsSystemDriveLetter(WCHAR letter);
// The system drive's letter when a definition names it, as its letter or among a hard disk's
// additional letters (count of them); 0 when it names none.
WCHAR SettingsSystemDriveLetterIn(WCHAR letter, const WCHAR *additional, ULONG count);

// Stores one definition, replacing the letter's earlier one. label: 8-bit characters or
// null; path: the image path (NT form) or null; folders: entries {u16 byte length, UTF-16}
// filling foldersLength exactly; owner: the storing user's SID string or null (kernel
// callers). Saving at shutdown or sleep (properties 0x1, 0x2) or a non-zero autoflush period
// on a record whose volume has no image to write back (no path, or a load-only memory
// volume) is STATUS_INVALID_DEVICE_STATE, as the live request for them; the system drive's
// letter, as the letter or an additional one, is STATUS_OBJECT_NAME_COLLISION. A failure leaves no half-written key
// (the earlier definition is gone once the new key is being written).
NTSTATUS SettingsSaveAutoVolume(HANDLE autoKey, WCHAR letter, const WCHAR *additionalLetters, ULONG count,
                                ULONG mountFlags, ULONG numaNode, ULONG properties, ULONGLONG size, ULONG fileSystem,
                                PCANSI_STRING label, PCUNICODE_STRING path, const void *folders, ULONG foldersLength,
                                ULONG autoflushFlags, ULONG autoflushPeriod, PCUNICODE_STRING owner);

// Every stored definition as TvAutoVolumeRecords back to back in one paged block the caller
// frees (PxFree); none: null and 0. One unreadable definition fails the whole list.
NTSTATUS SettingsEnumerateAutoVolumes(HANDLE autoKey, TvAutoVolumeRecord **list, ULONG *count);

// Whether a definition is stored for the letter.
BOOLEAN SettingsAutoVolumeDefined(HANDLE autoKey, WCHAR letter);

// Deletes the letter's definition; one that is not there counts as deleted.
NTSTATUS SettingsDeleteAutoVolume(HANDLE autoKey, WCHAR letter);

// Deletes every subkey SettingsIsAutoVolumeKey accepts.
NTSTATUS SettingsDeleteAllAutoVolumes(HANDLE autoKey);

// PX_VERDICT_DELETE for a name of two characters whose first is A-Z or a-z, else
// PX_VERDICT_KEEP.
ULONG SettingsIsAutoVolumeKey(PCUNICODE_STRING name);

// Converts definitions of the older layout (one REG_BINARY value "X:" directly under
// "Options\Auto") into subkeys and deletes them. Malformed ones are deleted. Returns the
// walk's failure, else the last noted failure (STATUS_DATA_ERROR for a malformed value, or
// the store's status for one kept), else success.
NTSTATUS SettingsConvertOldAutoVolumes(HANDLE autoKey);

// The owner recorded with the letter's definition as a pool string (PxFreeString).
// STATUS_OBJECT_NAME_NOT_FOUND when none was recorded; STATUS_INVALID_SID when the value is
// not a SID string.
NTSTATUS SettingsQueryAutoVolumeOwner(HANDLE autoKey, WCHAR letter, PUNICODE_STRING *owner);
