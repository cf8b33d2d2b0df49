#include "cli_errors.h"

#include <cstdlib>
#include <cstring>

#include "tvapi.h"

namespace {

struct CodeText {
    int Code;
    const char *Text;
};

constexpr CodeText kTexts[] = {
    {CLI_E_IMAGE_IN_USE, "the image file is in use by another process"},
    {CLI_E_UNSUPPORTED_FS, "unsupported file system"},
    {-40, "command not supported"},
    {-34, "new size must be larger than current (resize is grow-only)"},
    {-28, "maximum number of disks reached"},
    {-22, "invalid parameters"},
    {-19, "no disk with this label"},
    {-17, "already exists"},
    {-16, "device is busy (try --force)"},
    {-12, "out of memory"},
    {-5, "I/O error"},
    {-2, "not found"},
};

struct Win32Code {
    ULONG Error;
    int Code;
};

constexpr Win32Code kWin32Codes[] = {
    {2, -2},   {3, -2},    {5, -13},  {6, -9},   {8, -12},   {21, -19},  {4319, -19}, {32, -16},
    {33, -16}, {170, -16}, {50, -40}, {87, -22}, {112, -28}, {183, -17}, {223, -27},
};

} // namespace

int CliErrorFromWin32(ULONG error) {
    for (const Win32Code &entry : kWin32Codes)
        if (entry.Error == error)
            return entry.Code;
    return -5;
}

int CliErrorFromLastError() {
    return CliErrorFromWin32(TvapiGetErrorCode());
}

const char *CliErrorText(int code) {
    for (const CodeText &entry : kTexts)
        if (entry.Code == code)
            return entry.Text;
    return strerror(abs(code));
}
