# Writes every file of FOLDER into OUTPUT as one byte array each and a table of them by
# name: the file's name without its extension ("ICON_COLOR_16.png" is "ICON_COLOR_16").
file(GLOB _files ${FOLDER}/*)
list(SORT _files)
set(_arrays "")
set(_entries "")
set(_index 0)
foreach(_file IN LISTS _files)
  get_filename_component(_name ${_file} NAME_WE)
  file(READ ${_file} _hex HEX)
  string(LENGTH "${_hex}" _length)
  math(EXPR _size "${_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _arrays "static const unsigned char R${_index}[] = {${_bytes}0x00};\n")
  string(APPEND _entries "    {\"${_name}\", R${_index}, ${_size}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
file(WRITE ${OUTPUT} "// Generated from the files of manager/resources/files.\n#include \"resources.h\"\n"
                     "${_arrays}"
                     "extern const TvResource TvResources[] = {\n${_entries}    {nullptr, nullptr, 0}};\n")
