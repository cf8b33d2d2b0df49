// The host's fonts: a family list rebuilt with the faces of the document's @font-face rules (the
// closest weight and style of a family, loaded from TrueType sources on first use), then the
// canvas's font for it.
#include <cstdlib>

#include "canvas_files.h"
#include "css_font_face.h"
#include "native_container.h"
#include "url_resolution.h"
#include "zendra_document.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Strips blanks and control characters, then one pair of matching quotes, so " 'Open Sans' " gives
// "Open Sans". The result is a view into the argument and must not outlive it.
std::string_view TrimFamily(std::string_view family) {
    // The unsigned cast keeps the bytes of non-ASCII letters, which would be negative as signed
    // chars and so be trimmed.
    while (!family.empty() && static_cast<unsigned char>(family.front()) <= ' ')
        family.remove_prefix(1);
    while (!family.empty() && static_cast<unsigned char>(family.back()) <= ' ')
        family.remove_suffix(1);
    if (family.size() >= 2 && (family.front() == '"' || family.front() == '\'') && family.back() == family.front())
        family = family.substr(1, family.size() - 2);
    return family;
}

// The usable face of the family closest to the weight and style asked for; none without one.
TZendraFontFaceEntry *PickFace(TZendraFontFaceRegistry &registry, std::string_view family, int32_t weight,
                               uint8_t style) {
    TZendraFontFaceEntry *best = nullptr;
    int64_t bestScore = 0;
    for (auto &entry : registry.Entries) {
        if (entry->Failed || entry->Family.size() != family.size() || !SameTextAscii(entry->Family, family))
            continue;
        // A loaded face without a name cannot be asked for in a family list.
        if (entry->Loaded && entry->FaceName.empty())
            continue;
        // A wrong style costs more than any weight distance. For weight 700 upright, an upright
        // 400 scores 300 and an italic 700 scores 10000, so the upright face wins. On equal scores
        // the earlier entry stays.
        const int64_t score = std::llabs(int64_t(weight) - entry->Weight) + (entry->Style != style ? 10000 : 0);
        if (!best || score < bestScore)
            best = entry.get(), bestScore = score;
    }
    return best;
}

// Only a regular file within the cap of fonts: a folder, a device or a pipe is a failed face.
bool ReadFontFile(const std::string &path, TMemoryStream &stream) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, kLargestTextResourceFile) || bytes.empty())
        return false;
    stream.Write(bytes.data(), bytes.size());
    return true;
}

} // namespace

// Tries the sources in order and stops at the first one the canvas accepts. Sources that declare a
// format other than "truetype" are passed over without being read. When none works the entry is
// marked failed, which makes PickFace skip it from then on.
bool TZendraNativeContainer::LoadFontFace(TZendraFontFaceEntry &entry) {
    for (const TZendraFontFaceSrc &source : entry.Sources) {
        if (!source.Format.empty() && source.Format != "truetype")
            continue;
        const std::string url = ResolveHostUrl(source.Url, entry.BaseUrl);
        TMemoryStream bytes;
        const bool read = IsUrlWithScheme(url) && OnFetchUrl ? Fetch(url, bytes) : ReadFontFile(url, bytes);
        if (!read || bytes.Size() == 0)
            continue;
        uint64_t handle = 0;
        if (!Canvas || !Canvas->AddWebFont(bytes.Memory(), int32_t(bytes.Size()), handle))
            continue;
        entry.Loaded = true;
        entry.FontHandle = uintptr_t(handle);
        // The name inside the font file, not the one in the rule: CreateFont puts it in the list
        // given to the canvas.
        entry.FaceName = ReadFontFamilyName(bytes.Memory(), bytes.Size());
        return true;
    }
    entry.Failed = true;
    return false;
}

void *TZendraNativeContainer::CreateFont(const TZendraFontDescription &description, TZendraDocument &document,
                                         TZendraFontMetrics &metrics) {
    metrics = {};
    if (!Canvas)
        return nullptr;
    TZendraFontDescription copy = description;
    if (!document.FontFaces.Entries.empty()) {
        std::string rebuilt;
        bool changed = false;
        std::string_view list = description.Family;
        for (;;) {
            const size_t comma = list.find(',');
            std::string family(TrimFamily(list.substr(0, comma)));
            if (!family.empty()) {
                TZendraFontFaceEntry *face = nullptr;
                // Each failed load marks its entry, so the next PickFace offers the next closest
                // face and the loop ends with a loaded face or none.
                while ((face = PickFace(document.FontFaces, family, description.Weight, description.Italic)) &&
                       !face->Loaded && !LoadFontFace(*face)) {
                }
                if (face && face->Loaded) {
                    family = face->FaceName;
                    changed = true;
                }
                if (!rebuilt.empty())
                    rebuilt += ", ";
                // A name with a space is quoted, as in "Open Sans", serif.
                rebuilt += family.find(' ') != std::string::npos ? "\"" + family + "\"" : family;
            }
            if (comma == std::string_view::npos)
                break;
            list.remove_prefix(comma + 1);
        }
        // When no web face was used the canvas gets the family list exactly as it was written.
        if (changed)
            copy.Family = rebuilt;
    }
    return reinterpret_cast<void *>(uintptr_t(Canvas->CreateFont(copy, metrics)));
}

} // namespace zendra
