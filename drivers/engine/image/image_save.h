// Saving a memory volume's backend into an image file: in full (all-zero pieces become
// holes of a sparse file) or only the sectors changed since the last load or save.
#pragma once

#include <ntddk.h>

struct TvBackend;

// The backend half of a volume save. The volume's own steps come first and are the
// caller's: a volume without a backend is STATUS_INVALID_DEVICE_STATE, and save flag 0x1
// flushes its file system (unless the volume is read-only). Flags are TvSaveFlag.
// - path null: the backend's bound image; neither handle nor path: STATUS_INVALID_DEVICE_STATE.
// - 0x2 (incremental) is allowed only into the bound image (path null or equal to the
//   image path): the dirty map says what differs from that file, not from any other;
//   elsewhere STATUS_INVALID_PARAMETER and nothing is opened.
// - 0x4 (new VHDX): a new VHDX holding the volume behind one MBR partition; never into the
//   bound image nor incremental (STATUS_INVALID_PARAMETER), only for volumes a partition holds
//   (ImgCheckVhdSize).
// - A volume loaded from a VHD or VHDX saved into its own file keeps the file's form; saved
//   elsewhere it is saved in full, and never over another virtual disk (STATUS_NOT_SUPPORTED).
// - 0x80000000: path came with a user request; the new file is made and the target
//   replaced with the caller's access checked.
// - 0x20000000: the thread acts as the volume's owner for a save into its own image; the
//   new file is made, and the target replaced, with that user's access checked.
// Every save writes a new file "<target>.tvsave-XXXX" beside its target, flushes it and
// renames it over the target only when it is complete, so the path holds the old image or
// the new one whatever happens; a full save into the bound image binds the backend to the
// new file (a failure leaves it bound to the old one). An incremental save into a bound
// native or raw image or a VHD writes only the changes, through a journal (image_journal.h),
// so that it too leaves the old image or the new one; one into a VHDX writes the changed blocks
// into new space and its block table through the VHDX log. What cannot be saved in place (a
// grown volume, more changes than the VHDX log holds) starts from a copy of the image (shared
// blocks where the file system can) that replaces it.
// - 0x40000000: an automatic save (autoflush, shutdown, sleep); a failure is counted in
//   StatsFailedAutomaticSaves, and every save's outcome is kept in backend->lastSaveStatus.
// Serialised with other saves and flushes by the backend's imageMutex.
NTSTATUS ImgSaveImage(TvBackend *backend, ULONG saveFlags, PCUNICODE_STRING path);

// Takes the store's busy flag, waiting for a while when another long operation holds it.
NTSTATUS ImgHoldStore(TvBackend *backend);
