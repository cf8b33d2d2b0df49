// Reading setup information files into sections of lines, and the parts of them the
// installer follows: the class, the models and the services.
#include "tvwin32/inf_file.h"

#include <algorithm>
#include <cstdio>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "platform_text/utf.h"
#include "winerror.h"

namespace tvwin32 {
namespace {

// Upper bound for a file Load accepts: 1,048,576 bytes, with exactly that size still allowed.
constexpr LONGLONG MaxInfBytes = 1 << 20;

// Lets a failing parser set the last error and return false in one statement.
bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Carriage returns count as blanks, which is how lines ending in CR LF lose their CR.
std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The text up to a ";" outside quotes.
std::string WithoutComment(const std::string &line) {
    // A doubled quote inside quotes flips this twice and so leaves the state unchanged.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ';' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

// Fields split at commas outside quotes; blanks around a field and its quotes removed, ""
// inside quotes kept as one quote.
std::vector<std::string> SplitFields(const std::string &text) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false, wasQuoted = false;
    size_t quotedEnd = 0; // the field's length at its closing quote
    for (size_t i = 0; i <= text.size(); i++) {
        // A comma is supplied one past the end, so the last field is finished by the same branch
        // as the others. Empty text therefore gives one empty field, not none.
        char c = i < text.size() ? text[i] : ',';
        if (c == '"' && quoted && i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i++;
        } else if (c == '"') {
            if (!quoted && Trim(field).empty())
                field.clear(); // the blanks before an opening quote
            quoted = !quoted;
            wasQuoted = true;
            quotedEnd = field.size();
        } else if (c == ',' && !quoted) {
            // Blanks inside the quotes are kept and those after them dropped: for "a b " followed
            // by a space, quotedEnd is 4 and the field stays "a b " with its inner blank. If other
            // text follows the closing quote, the whole field is trimmed instead.
            bool blankAfterQuote = wasQuoted && Trim(field.substr(quotedEnd)).empty();
            fields.push_back(blankAfterQuote ? field.substr(0, quotedEnd) : Trim(field));
            field.clear();
            wasQuoted = false;
        } else {
            field += c;
        }
    }
    return fields;
}

// The position of the first "=" outside quotes, or npos.
size_t KeySeparator(const std::string &line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == '=' && !quoted)
            return i;
    }
    return std::string::npos;
}

std::u16string Wide(const std::string &text) {
    std::u16string out;
    tvplatform::Utf8ToUtf16(text, out);
    return out;
}

// Leaves value untouched on failure.
bool ParseNumber(const std::u16string &text, ULONG *value) {
    std::string narrow(text.begin(), text.end());
    if (narrow.empty())
        return false;
    size_t used = 0;
    try {
        // Base 0 picks the radix from the prefix, so "0x10" is 16, "010" is 8 and "10" is ten.
        // Text without digits or beyond 64 bits throws, which the catch turns into false.
        unsigned long long n = std::stoull(narrow, &used, 0);
        // Comparing used with the length refuses trailing text such as "3abc".
        if (used != narrow.size() || n > 0xFFFFFFFFull)
            return false;
        *value = (ULONG)n;
    } catch (...) {
        return false;
    }
    return true;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

// Section names, keys and %tokens% are folded with this before comparison. Letters outside a to z
// stay as they are, so they must match exactly.
std::u16string UpperAscii(std::u16string text) {
    for (char16_t &c : text)
        if (c >= u'a' && c <= u'z')
            c = (char16_t)(c - u'a' + u'A');
    return text;
}

// Writes guid only after the whole text has been accepted.
bool ParseGuid(const std::u16string &text, GUID *guid) {
    // {8-4-4-4-12}
    if (text.size() != 38 || text[0] != u'{' || text[37] != u'}')
        return false;
    BYTE bytes[16];
    size_t at = 1;
    for (int i = 0; i < 16; i++) {
        // The dashes sit at indexes 9, 14, 19 and 24, after bytes 4, 6, 8 and 10. With the length
        // fixed at 38, the digit pairs end at index 36 and no access runs past the text.
        if (at == 9 || at == 14 || at == 19 || at == 24) {
            if (text[at] != u'-')
                return false;
            at++;
        }
        int high = HexDigit(text[at]), low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = (BYTE)(high << 4 | low);
        at += 2;
    }
    // The first three fields are numbers written with the highest digit first, so they are put
    // together by shifting; the last eight bytes are taken in text order.
    guid->Data1 = (ULONG)bytes[0] << 24 | (ULONG)bytes[1] << 16 | (ULONG)bytes[2] << 8 | bytes[3];
    guid->Data2 = (USHORT)(bytes[4] << 8 | bytes[5]);
    guid->Data3 = (USHORT)(bytes[6] << 8 | bytes[7]);
    std::copy(bytes + 8, bytes + 16, guid->Data4);
    return true;
}

// The inverse of ParseGuid, with upper-case digits. The text is 38 characters, so the buffer also
// holds the terminator, which the returned string leaves out.
std::u16string FormatGuid(const GUID &guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned)guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return std::u16string(text, text + 38);
}

bool InfFile::Load(LPCWSTR path) {
    HANDLE file = CreateFileW(path, FILE_READ_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    std::string text;
    bool ok = GetFileSizeEx(file, &size);
    if (ok && size.QuadPart > MaxInfBytes) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        ok = false;
    }
    if (ok) {
        text.resize((size_t)size.QuadPart);
        DWORD read = 0;
        ok = text.empty() || (ReadFile(file, text.data(), (DWORD)text.size(), &read, nullptr) && read == text.size());
        if (ok && read != text.size())
            SetLastError(ERROR_HANDLE_EOF);
    }
    // Saved before CloseHandle, which may change the last error.
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok)
        return Fail(error);
    return Parse(text);
}

// Works in three passes: physical lines are joined into logical ones, these are sorted into
// sections, then %name% is replaced in the fields. Earlier content is dropped first, so pointers
// obtained from Section do not survive another call. A false return leaves the sections read up to
// the bad line.
bool InfFile::Parse(const std::string &content) {
    Sections.clear();
    // A UTF-8 byte order mark would otherwise stick to the first line and hide its "[".
    std::string text = content.rfind("\xEF\xBB\xBF", 0) == 0 ? content.substr(3) : content;
    std::vector<std::string> lines;
    std::string pending;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        // Comments go before the backslash test, so a line whose backslash is followed by a
        // comment still continues.
        std::string line =
            WithoutComment(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        std::string trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.back() == '\\') {
            // A trailing backslash joins the next line: "a, \" followed by "  b" becomes "a, b",
            // since the next line's leading blanks were trimmed.
            pending += trimmed.substr(0, trimmed.size() - 1);
        } else {
            lines.push_back(pending + trimmed);
            pending.clear();
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Keeps the text of a file whose last line ends in a backslash.
    if (!pending.empty())
        lines.push_back(pending);

    // Null until the first header; any text before that is an error.
    std::vector<InfLine> *section = nullptr;
    for (const std::string &line : lines) {
        if (line.empty())
            continue;
        if (line[0] == '[') {
            if (line.back() != ']' || line.size() < 3)
                return Fail(ERROR_BAD_SECTION_NAME_LINE);
            // A section name that occurs again, in whatever case, adds its lines to the existing
            // section.
            section = &Sections[UpperAscii(Wide(Trim(line.substr(1, line.size() - 2))))];
            continue;
        }
        if (!section)
            return Fail(ERROR_EXPECTED_SECTION_NAME);
        InfLine parsed;
        size_t equals = KeySeparator(line);
        // A line without "=" keeps an empty Key and is split into fields as a whole.
        std::string fields = line;
        if (equals != std::string::npos) {
            parsed.Key = Wide(Trim(line.substr(0, equals)));
            fields = line.substr(equals + 1);
        }
        for (const std::string &field : SplitFields(fields))
            parsed.Fields.push_back(Wide(field));
        section->push_back(std::move(parsed));
    }
    // %name% from [Strings]; %% is one percent sign.
    std::map<std::u16string, std::u16string> strings;
    // The values are copied out because the pass below also rewrites the fields of [Strings]
    // itself. For a name defined twice the last line wins.
    if (const std::vector<InfLine> *table = Section(u"Strings"))
        for (const InfLine &line : *table)
            if (!line.Fields.empty())
                strings[UpperAscii(line.Key)] = line.Fields[0];
    for (auto &[name, body] : Sections) {
        for (InfLine &line : body) {
            for (std::u16string &field : line.Fields) {
                std::u16string out;
                for (size_t i = 0; i < field.size(); i++) {
                    // A percent sign without a partner gives npos and is copied as an ordinary
                    // character.
                    size_t close = field[i] == u'%' ? field.find(u'%', i + 1) : std::u16string::npos;
                    if (close == std::u16string::npos) {
                        out += field[i];
                        continue;
                    }
                    std::u16string token = field.substr(i + 1, close - i - 1);
                    auto found = strings.find(UpperAscii(token));
                    // With Disk defined as Vol, "%Disk% 5%%" becomes "Vol 5%". A name the table
                    // lacks stays as written with its percent signs, so "%12%\a.sys" reaches the
                    // caller unchanged. Inserted text is not scanned again, so a string cannot
                    // refer to another one.
                    out += token.empty()            ? u"%"
                           : found != strings.end() ? found->second
                                                    : field.substr(i, close - i + 1);
                    // Moves to the closing percent sign; the loop's increment then steps past it.
                    i = close;
                }
                field = out;
            }
        }
    }
    return true;
}

// The pointer refers to the object's own storage and holds only until the next Parse.
const std::vector<InfLine> *InfFile::Section(const std::u16string &name) const {
    auto it = Sections.find(UpperAscii(name));
    return it == Sections.end() ? nullptr : &it->second;
}

// Returns the first field of the first matching line; further fields and later duplicates are
// ignored. Sets no last error on false, so callers choose the code that fits.
bool InfFile::Value(const std::u16string &section, const std::u16string &key, std::u16string *value) const {
    const std::vector<InfLine> *lines = Section(section);
    if (!lines)
        return false;
    for (const InfLine &line : *lines) {
        if (UpperAscii(line.Key) == UpperAscii(key) && !line.Fields.empty()) {
            *value = line.Fields[0];
            return true;
        }
    }
    return false;
}

// On failure the outputs may already be partly written: the GUID is stored before the class name
// is checked.
bool InfFile::ReadClass(GUID *guid, std::u16string *name) const {
    std::u16string signature, guidText;
    if (!Value(u"Version", u"Signature", &signature) ||
        (UpperAscii(signature) != u"$WINDOWS NT$" && UpperAscii(signature) != u"$CHICAGO$"))
        return Fail(ERROR_WRONG_INF_STYLE);
    // The longest class name accepted has 31 characters. A missing GUID, a malformed one and a bad
    // name all give the same error.
    if (!Value(u"Version", u"ClassGUID", &guidText) || !ParseGuid(guidText, guid) ||
        !Value(u"Version", u"Class", name) || name->empty() || name->size() >= 32)
        return Fail(ERROR_INVALID_CLASS);
    return true;
}

namespace {

// Expects the fields name, flags and service section, in that order. Writes into service as it
// goes, so after false its content is incomplete.
bool ReadService(const InfFile &inf, const InfLine &line, InfService *service) {
    if (line.Fields.size() < 3 || line.Fields[0].empty())
        return Fail(ERROR_LINE_NOT_FOUND);
    service->Name = line.Fields[0];
    // A blank flags field is allowed and leaves Flags as InfService initialises it.
    if (!line.Fields[1].empty() && !ParseNumber(line.Fields[1], &service->Flags))
        return Fail(ERROR_INVALID_DATA);
    const std::u16string &section = line.Fields[2];
    if (!inf.Section(section))
        return Fail(ERROR_SECTION_NOT_FOUND);
    std::u16string text;
    // Pairs each required key with the member it fills, so a missing entry and an unreadable
    // number are handled in one place.
    struct Number {
        const char16_t *Key;
        ULONG *Value;
    } numbers[] = {
        {u"ServiceType", &service->Type}, {u"StartType", &service->Start}, {u"ErrorControl", &service->ErrorControl}};
    for (const Number &number : numbers) {
        if (!inf.Value(section, number.Key, &text))
            return Fail(ERROR_LINE_NOT_FOUND);
        if (!ParseNumber(text, number.Value))
            return Fail(ERROR_INVALID_DATA);
    }
    if (!inf.Value(section, u"ServiceBinary", &service->Binary) || service->Binary.empty())
        return Fail(ERROR_LINE_NOT_FOUND);
    // The section was found above, so the pointer is not null here. Dependencies are optional, and
    // several such lines add up.
    for (const InfLine &entry : *inf.Section(section))
        if (UpperAscii(entry.Key) == u"DEPENDENCIES")
            for (const std::u16string &dependency : entry.Fields)
                if (!dependency.empty())
                    service->Dependencies.push_back(dependency);
    return true;
}

// The models section of a [Manufacturer] line: decorated for this system when such a section exists.
const std::vector<InfLine> *ModelsOf(const InfFile &inf, const InfLine &line) {
    if (line.Fields.empty())
        return nullptr;
    // The order of this list decides, not the order on the line: for "Models,NT,NTamd64" the
    // section Models.NTamd64 is tried before Models.NT. A decoration counts only if the line names
    // it and its section exists.
    for (const char16_t *decoration : {u".NTamd64", u".NTarm64", u".NT"}) {
        for (size_t i = 1; i < line.Fields.size(); i++) {
            if (UpperAscii(u"." + line.Fields[i]) == UpperAscii(decoration))
                if (const std::vector<InfLine> *models = inf.Section(line.Fields[0] + decoration))
                    return models;
        }
    }
    // The undecorated section is the fallback; null here makes ReadPackage fail.
    return inf.Section(line.Fields[0]);
}

} // namespace

// Follows the names from [Manufacturer] to a models section, then to each model's install section
// and its services. The first failure ends the read with the last error set, and package then
// holds what was gathered so far.
bool InfFile::ReadPackage(InfPackage *package) const {
    *package = InfPackage{};
    if (!ReadClass(&package->ClassGuid, &package->ClassName))
        return false;
    const std::vector<InfLine> *manufacturers = Section(u"Manufacturer");
    if (!manufacturers)
        return Fail(ERROR_SECTION_NOT_FOUND);
    for (const InfLine &manufacturer : *manufacturers) {
        const std::vector<InfLine> *models = ModelsOf(*this, manufacturer);
        if (!models)
            return Fail(ERROR_SECTION_NOT_FOUND);
        for (const InfLine &model : *models) {
            // description = install section, hardware id[, compatible ids]
            if (model.Fields.size() < 2 || model.Fields[0].empty() || model.Fields[1].empty())
                return Fail(ERROR_LINE_NOT_FOUND);
            package->HardwareIds.push_back(model.Fields[1]);
            // Built from the install section's name, so a model installing "Disk" looks for
            // [Disk.Services].
            const std::vector<InfLine> *services = Section(model.Fields[0] + u".Services");
            if (!services)
                continue; // a device without a service of its own
            for (const InfLine &line : *services) {
                if (UpperAscii(line.Key) != u"ADDSERVICE")
                    continue;
                // Parsed before the duplicate test, so a faulty repeat still fails the package.
                InfService service;
                if (!ReadService(*this, line, &service))
                    return false;
                // Models often share one service; names are compared without regard to ASCII case
                // and the first definition is kept.
                auto same = [&](const InfService &s) { return UpperAscii(s.Name) == UpperAscii(service.Name); };
                if (std::none_of(package->Services.begin(), package->Services.end(), same))
                    package->Services.push_back(std::move(service));
            }
        }
    }
    return true;
}

} // namespace tvwin32
