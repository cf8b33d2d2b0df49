#include "float_guard.h"

namespace zendra {

void TZendraFloatGuard::Begin() {
    if (Nesting++ == 0)
        std::feholdexcept(&Saved); // saves the environment, clears the flags, masks every exception
}

void TZendraFloatGuard::End() {
    if (Nesting == 0)
        return;
    if (--Nesting == 0)
        std::fesetenv(&Saved);
}

} // namespace zendra
