// The resources compiled into the manager.
#pragma once

#include <cstddef>

// The LANGUAGES text: UTF-8 without byte-order mark, CR LF line ends; followed by a NUL.
extern const unsigned char TvLanguagesResource[];
extern const std::size_t TvLanguagesResourceSize;

#include <string_view>

// The program's named resource (an SVG or PNG picture), empty when there is none.
std::string_view FindTextResource(std::string_view name);
