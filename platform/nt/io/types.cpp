// The I/O manager's object types get their procedures once, before the first driver,
// device or file is made.
#include <mutex>

#include "io/io_internal.h"

namespace tvnt::internal {

void IoRegisterDriverType();
void IoRegisterDeviceType();
void IoRegisterFileType();

void IoRegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        IoRegisterDriverType();
        IoRegisterDeviceType();
        IoRegisterFileType();
    });
}

} // namespace tvnt::internal
