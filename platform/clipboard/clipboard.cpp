/*
 * Sends clipboard text to a backend when one is set, otherwise to a string of the process.
 */
#include "clipboard.h"

namespace tvplatform {

namespace {

TvClipboardBackend Backend;
std::string ProcessText;

} // namespace

void TvClipboardSetBackend(const TvClipboardBackend &backend) {
    // A backend with only one function counts as none.
    Backend = backend.GetText && backend.SetText ? backend : TvClipboardBackend{};
}

std::string TvClipboardGetText() {
    return Backend.GetText ? Backend.GetText() : ProcessText;
}

void TvClipboardSetText(std::string_view text) {
    if (Backend.SetText)
        Backend.SetText(text);
    else
        ProcessText = text;
}

} // namespace tvplatform
