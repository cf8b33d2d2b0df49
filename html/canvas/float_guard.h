// Masks every floating-point exception while the platform's drawing and text libraries run, and
// gives the previous environment back when the outermost user ends.
#pragma once

#include <cfenv>

namespace zendra {

class TZendraFloatGuard {
public:
    void Begin();
    // Nothing when no Begin is open.
    void End();
    int Depth() const { return Nesting; }

private:
    int Nesting = 0;
    std::fenv_t Saved{};
};

// Begin for the lifetime of a scope.
class TZendraFloatScope {
public:
    explicit TZendraFloatScope(TZendraFloatGuard &guard) : Guard(guard) { Guard.Begin(); }
    ~TZendraFloatScope() { Guard.End(); }
    TZendraFloatScope(const TZendraFloatScope &) = delete;
    TZendraFloatScope &operator=(const TZendraFloatScope &) = delete;

private:
    TZendraFloatGuard &Guard;
};

} // namespace zendra
