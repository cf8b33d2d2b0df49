// The error every failed engine call raises: its message, with the library's error code and
// the system's text for it appended when the message is a plain one.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "nt/types.h"

namespace mgr {

class EVolumeError : public std::runtime_error {
public:
    // A plain message: the calling thread's library error code (TvapiGetErrorCode) is taken now
    // and, when not 0, appended to the message with its system text.
    explicit EVolumeError(const std::string &message);
    // A formatted message: carries no code.
    static EVolumeError Formatted(const std::string &message);

    ULONG ErrorCode = 0;

private:
    EVolumeError(const std::string &message, ULONG code);
};

// A message made from a translated text and its arguments. Made with CreateFmt it keeps the
// format and the arguments, so that a window can show the inserted values apart (in bold);
// otherwise the message is plain text shown as it stands.
class EFormattedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // The message is FormatText(format, arguments).
    static EFormattedError CreateFmt(const std::string &format, std::vector<std::string> arguments);

    std::string Format; // empty for a plain message
    std::vector<std::string> Arguments;
};

// "%s" and "%d"-style formatting of a translated text: each "%s", "%d" or "%N:s" takes the next
// (or the N-th) argument as text; "%%" is one "%".
std::string FormatText(const std::string &format, const std::vector<std::string> &arguments);

} // namespace mgr
