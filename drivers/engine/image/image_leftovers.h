// The files a save leaves behind when it is killed before its rename: "<target>.tvsave-XXXX"
// beside the target. They are removed at the next save into that target and at the next load
// of it, with the rights that save or load acts with.
#pragma once

#include <ntddk.h>

// The tail of the name of a save's new file: "<target>", kImgSaveSuffix and this many hex
// digits.
inline constexpr WCHAR kImgSaveSuffix[] = u".tvsave-";
inline constexpr USHORT kImgSaveDigits = 4;

// Deletes every regular file beside target whose name is target's own followed by
// ".tvsave-" and four lowercase hex digits. Links (never followed), folders and other names
// are left; so is a file another save still holds open, and any the caller could not delete
// (checkAccess: the open is checked against the caller's rights). Best effort: nothing is
// reported.
void ImgDropSaveLeftovers(PCUNICODE_STRING target, BOOLEAN checkAccess);
