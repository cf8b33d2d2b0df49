# Writes the files of ENTRIES (a ";"-list of NAME=path) into OUTPUT as one C++ table of named
# resources with the lookup FindTextResource.
set(_arrays "")
set(_rows "")
set(_n 0)
foreach(_entry IN LISTS ENTRIES)
  string(REGEX MATCH "^([^=]+)=(.*)$" _ "${_entry}")
  set(_name ${CMAKE_MATCH_1})
  file(READ ${CMAKE_MATCH_2} _hex HEX)
  string(LENGTH "${_hex}" _length)
  math(EXPR _size "${_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _arrays "const unsigned char kResource${_n}[] = {${_bytes}0x00};\n")
  string(APPEND _rows "    {\"${_name}\", {reinterpret_cast<const char *>(kResource${_n}), ${_size}}},\n")
  math(EXPR _n "${_n} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Generated from the manager's resource files.\n#include \"resources.h\"\n\n"
     "#include <utility>\n\nnamespace {\n${_arrays}\nconst std::pair<std::string_view, std::string_view> kResources[] = {\n"
     "${_rows}};\n} // namespace\n\nstd::string_view FindTextResource(std::string_view name) {\n"
     "    for (const auto &[key, text] : kResources)\n        if (key == name)\n            return text;\n"
     "    return {};\n}\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
