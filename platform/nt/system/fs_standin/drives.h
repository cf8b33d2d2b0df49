// What the mount manager tells the file-system stand-in about drive letters, so that a
// volume's drive follows its letter. Private to the kernel library.
#pragma once

#include <string>

#include "nt/types.h"

namespace tvnt::drives {

// A drive letter now names the storage device: its volume is mounted, and its drive with it.
// STATUS_PRIVILEGE_NOT_HELD when the volume's file system gets drives only on a machine run
// by root, STATUS_DIRECTORY_NOT_EMPTY when the letter's folder holds files a mount would hide,
// STATUS_UNRECOGNIZED_VOLUME when its driver did not mount it (the log says why);
// success when the drive runs, or when the volume gets none (drives off, no file system).
NTSTATUS LetterLinked(const std::u16string &deviceName);
// The device's drive letter is about to go: its drive flushes and unmounts first.
void LetterUnlinking(const std::u16string &deviceName);

} // namespace tvnt::drives
