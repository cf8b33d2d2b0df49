// The clipboard's plain text (UTF-8), as the view's thread reads and writes it. A window system
// may take the text over by setting the two functions of TvClipboardBackend; until one does, the
// text is kept for the process. Not for use from several threads.
#pragma once

#include <string>
#include <string_view>

namespace tvplatform {

struct TvClipboardBackend {
    std::string (*GetText)() = nullptr;
    void (*SetText)(std::string_view text) = nullptr;
};

// The backend in use; both functions set, or none (the process keeps the text).
void TvClipboardSetBackend(const TvClipboardBackend &backend);
std::string TvClipboardGetText();
void TvClipboardSetText(std::string_view text);

} // namespace tvplatform
