// Plays a sound file asynchronously through the desktop's event-sound library (libcanberra,
// loaded when first asked for); false when it is not installed or refuses the file.
#pragma once

#include <string>

namespace mgr {

bool PlaySoundFile(const std::string &path);

} // namespace mgr
