// Who owns a volume: the user whose request made it. Requests that change a volume, read
// its data out or remove it come from its owner, an administrator or the kernel.
#pragma once

#include <ntddk.h>

struct TvVolume;

// The volume takes owner (a "Xsid" block) as its owner and frees it with itself; a volume
// that has an owner keeps it (owner is freed).
void CtlGiveVolumeOwner(TvVolume *volume, PSID owner);

// Whether the caller is the volume's owner: the kernel (a kernel-mode request from the
// System process) always is; anyone else when its user SID (impersonation token first) is
// the recorded one. A volume without an owner belongs to no user.
BOOLEAN CtlCallerOwnsVolume(const TvVolume *volume, KPROCESSOR_MODE mode);
