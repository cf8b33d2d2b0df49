// Setup information files, as SetupAPI and the driver installer read them: sections in
// brackets, lines of "key = field, field, ..." (or fields alone), ";" comments, quoted
// fields ("" is a quote inside one), a "\" at a line's end joining the next line, and
// %name% replaced from [Strings] (%% is a percent sign). Text is UTF-8 (or ASCII); section
// and key names compare without regard to case. This header is the platform's own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "minwindef.h"

namespace tvwin32 {

struct InfLine {
    std::u16string Key; // empty for a line without "="
    std::vector<std::u16string> Fields;
};

// One service an install section adds (AddService = name, flags, section).
struct InfService {
    std::u16string Name;
    ULONG Flags = 0; // 0x2: the device's function service
    ULONG Type = 0;
    ULONG Start = 0;
    ULONG ErrorControl = 0;
    std::u16string Binary;                    // the driver module
    std::vector<std::u16string> Dependencies; // services started first
};

// What installing the package does: the devices it serves and the services it adds.
struct InfPackage {
    GUID ClassGuid{};
    std::u16string ClassName;
    std::vector<std::u16string> HardwareIds; // of every model line
    std::vector<InfService> Services;        // of every install section, each name once
};

class InfFile {
public:
    // False with the last error set: the file's own (not found, denied), ERROR_FILE_TOO_LARGE
    // beyond 1 MiB, ERROR_BAD_SECTION_NAME_LINE or ERROR_EXPECTED_SECTION_NAME for bad text.
    bool Load(LPCWSTR path);
    bool Parse(const std::string &text); // same errors, for text in memory

    // Null when the section is missing.
    const std::vector<InfLine> *Section(const std::u16string &name) const;
    // The first field of the section's first line with this key; false when there is none.
    bool Value(const std::u16string &section, const std::u16string &key, std::u16string *value) const;

    // [Version]: "Signature" "$Windows NT$" or "$Chicago$" (else ERROR_WRONG_INF_STYLE),
    // "ClassGUID" and "Class" (else ERROR_INVALID_CLASS).
    bool ReadClass(GUID *guid, std::u16string *name) const;
    // The class, the models of [Manufacturer] (a models section decorated ".NTamd64",
    // ".NTarm64" or ".NT" is preferred when present) and the services of their install
    // sections' ".Services" sections. ERROR_SECTION_NOT_FOUND or ERROR_LINE_NOT_FOUND name
    // what a reference lacks; ERROR_INVALID_DATA a number that is none.
    bool ReadPackage(InfPackage *package) const;

private:
    std::map<std::u16string, std::vector<InfLine>> Sections; // by upper-case name
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in either case.
bool ParseGuid(const std::u16string &text, GUID *guid);
std::u16string FormatGuid(const GUID &guid); // upper case, with braces
// Upper-case ASCII; names here compare that way.
std::u16string UpperAscii(std::u16string text);

} // namespace tvwin32
