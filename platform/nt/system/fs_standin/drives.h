// What the mount manager tells the file-system stand-in about drive letters, so that a
// volume's drive follows its letter. Private to the kernel library.
#pragma once

#include <string>

namespace tvnt::drives {

// A drive letter now names the storage device: its volume is mounted, and its drive with it.
void LetterLinked(const std::u16string &deviceName);
// The device's drive letter is about to go: its drive flushes and unmounts first.
void LetterUnlinking(const std::u16string &deviceName);

} // namespace tvnt::drives
