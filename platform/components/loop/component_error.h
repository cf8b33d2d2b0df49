// The errors the component library raises for bad use: a call on the wrong thread, a window
// system that cannot be reached.
#pragma once

#include <stdexcept>
#include <string>

namespace tvui {

class EComponentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A call that must run on the main thread came from another one.
class EThreadError : public EComponentError {
public:
    using EComponentError::EComponentError;
};

// No display: the window system could not be opened.
class EDisplayError : public EComponentError {
public:
    using EComponentError::EComponentError;
};

} // namespace tvui
