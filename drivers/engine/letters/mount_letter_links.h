// The drive letter of one partition volume of a port disk, made and deleted through the
// mount manager.
#pragma once

#include <ntddk.h>

// Gives the device the letter (upper-cased), taking away the letter it had. When the new
// letter cannot be made, the device gets its old letter back and the failure is returned.
NTSTATUS LettersCreateLink(PDEVICE_OBJECT device, WCHAR letter);
// Deletes the device's drive letter and every record of its unique id; 0, or the failure
// of reading the device's name.
NTSTATUS LettersDeleteLink(PDEVICE_OBJECT device);
