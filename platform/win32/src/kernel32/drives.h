// Drive letters other than C: name the kernel's volumes; both the drive type and the
// volume information open them on the road in use.
#pragma once

#include "tvwin32/transport.h"

namespace tvwin32 {

// Opens drive letter X for reading attributes: the volume itself ("\??\X:") or, with
// rootFolder, the root folder of its file system ("\??\X:\").
NTSTATUS OpenDrive(Transport &road, WCHAR letter, bool rootFolder, ULONGLONG *remote);

} // namespace tvwin32
