/*
 * Builds the message texts of the manager's two exception types. An EVolumeError gets its final
 * text while it is constructed, with the code and the system's description joined on by WithCode.
 * An EFormattedError made by CreateFmt takes its text from FormatText and keeps the parts beside
 * it.
 */
#include "volume_error.h"

#include <vector>

#include "system_messages.h"
#include "tvapi.h"

namespace mgr {
namespace {

std::string WithCode(const std::string &message, ULONG code) {
    if (code == 0)
        return message;
    return message + "\r\n\r\nWin32 error code = " + std::to_string(code) + ": " + SystemErrorText(code);
}

} // namespace

// The code is read here, so another library call between the failure and this constructor could
// replace it.
EVolumeError::EVolumeError(const std::string &message) : EVolumeError(message, TvapiGetErrorCode()) {}

EVolumeError::EVolumeError(const std::string &message, ULONG code)
    : std::runtime_error(WithCode(message, code)), ErrorCode(code) {}

// Code 0 makes WithCode return the message as it is.
EVolumeError EVolumeError::Formatted(const std::string &message) {
    return EVolumeError(message, 0);
}

EFormattedError EFormattedError::CreateFmt(const std::string &format, std::vector<std::string> arguments) {
    EFormattedError error(FormatText(format, arguments));
    error.Format = format;
    error.Arguments = std::move(arguments);
    return error;
}

// An explicit index also moves the running one: "%1:s of %s" with a, b, c gives "b of c". A
// missing argument inserts nothing, and inserted text is not scanned for placeholders again.
std::string FormatText(const std::string &format, const std::vector<std::string> &values) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // "%N:s": an index, a colon, then the conversion letter.
        size_t at = i + 1, index = next;
        size_t digits = at;
        while (digits < format.size() && format[digits] >= '0' && format[digits] <= '9')
            ++digits;
        // Digits count as an index only with a colon after them; "%5d" therefore stays in the text
        // as written.
        if (digits > at && digits < format.size() && format[digits] == ':') {
            index = std::stoul(format.substr(at, digits - at));
            at = digits + 1;
        }
        if (at < format.size() && (format[at] == 's' || format[at] == 'd')) {
            if (index < values.size())
                out += values[index];
            next = index + 1;
            i = at;
            continue;
        }
        out += format[i];
    }
    return out;
}

} // namespace mgr
