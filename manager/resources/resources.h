// The resources compiled into the manager.
#pragma once

#include <cstddef>
#include <string_view>

// The LANGUAGES text: UTF-8 without byte-order mark, CR LF line ends; followed by a NUL.
extern const unsigned char TvLanguagesResource[];
extern const std::size_t TvLanguagesResourceSize;

// A picture or text of files/, by the file's name without its extension.
struct TvResource {
    const char *Name;
    const unsigned char *Data;
    std::size_t Size;
};
extern const TvResource TvResources[]; // ends with a null name

// The resource's bytes; empty when there is none of that name.
std::string_view FindTvResource(std::string_view name);
