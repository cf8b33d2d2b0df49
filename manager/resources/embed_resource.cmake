# Writes INPUT's bytes as the C++ array SYMBOL (and SYMBOL##Size) into OUTPUT.
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _length)
math(EXPR _size "${_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
       _bytes "${_bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\n#include <cstddef>\n"
                     "extern const unsigned char ${SYMBOL}[] = {\n${_bytes}0x00};\n"
                     "extern const std::size_t ${SYMBOL}Size = ${_size};\n")
