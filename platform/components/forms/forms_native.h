// Inside the window layer: what the forms' sources share about GTK.
#pragma once

#include "components/controls/native.h"

#include <string>

namespace tvui {

// A caption with the component library's '&' mnemonics in GTK's '_' form ("&&" is a plain '&').
std::string MnemonicLabel(const std::string &caption);

} // namespace tvui
