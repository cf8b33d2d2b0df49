#include "font_system.h"

#include "font_family.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <pango/pangofc-fontmap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace zendra {

namespace {

// Web fonts live in anonymous memory files that fontconfig and FreeType open by their
// /proc/self/fd path. fontconfig cannot drop one application font, so removing one clears them
// all and adds the rest back.
class TWebFontRegistry {
public:
    // Returns 0 on failure, with the descriptor closed. On success the descriptor stays open until
    // Remove, because the registered path leads to the file through it.
    uint64_t Add(const void *data, size_t size) {
        int fd = memfd_create("zendra-web-font", MFD_CLOEXEC);
        if (fd < 0)
            return 0;
        if (!WriteAll(fd, static_cast<const uint8_t *>(data), size) || !HoldsFont(PathOf(fd))) {
            close(fd);
            return 0;
        }
        // The file is written and checked before the lock is taken; only the shared configuration
        // and the map need it.
        std::lock_guard lock(Mutex);
        if (!FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8 *>(PathOf(fd).c_str()))) {
            close(fd);
            return 0;
        }
        // Counting up before use makes the first handle 1, which leaves 0 free to mean failure.
        uint64_t handle = ++LastHandle;
        Files.emplace(handle, fd);
        ++Generation;
        return handle;
    }

    // An unknown handle, 0 included, changes nothing and leaves the generation alone.
    void Remove(uint64_t handle) {
        std::lock_guard lock(Mutex);
        auto found = Files.find(handle);
        if (found == Files.end())
            return;
        close(found->second);
        Files.erase(found);
        FcConfig *config = FcConfigGetCurrent();
        FcConfigAppFontClear(config);
        for (auto &[other, fd] : Files)
            FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8 *>(PathOf(fd).c_str()));
        ++Generation;
    }

    uint64_t CurrentGeneration() const { return Generation.load(); }

private:
    static std::string PathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

    static bool WriteAll(int fd, const uint8_t *data, size_t size) {
        while (size > 0) {
            // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
            ssize_t n = write(fd, data, size);
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    static bool HoldsFont(const std::string &path) {
        FcFontSet *set = FcFontSetCreate();
        // The index -1 asks for all faces of the file, so a font collection is accepted as well as
        // a single font.
        unsigned faces = FcFreeTypeQueryAll(reinterpret_cast<const FcChar8 *>(path.c_str()), -1, nullptr, nullptr, set);
        bool any = faces > 0 && set->nfont > 0;
        FcFontSetDestroy(set);
        return any;
    }

    std::mutex Mutex;
    std::map<uint64_t, int> Files;
    uint64_t LastHandle = 0;
    // Atomic so that Refresh can read it without the lock. It starts at 1, so a font system whose
    // own number is 0 loads its families on first use.
    std::atomic<uint64_t> Generation{1};
};

TWebFontRegistry &WebFonts() {
    static TWebFontRegistry registry;
    return registry;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The faces of this system that stand in for the Windows families: the metric-compatible
// Liberation faces where there are some, fontconfig's generic families for the rest.
std::string StandIn(const std::string &family) {
    static const std::pair<const char *, const char *> table[] = {
        {"arial", "Liberation Sans"},
        {"microsoft sans serif", "Liberation Sans"},
        {"times new roman", "Liberation Serif"},
        {"courier new", "Liberation Mono"},
        {"segoe ui", "sans-serif"},
        {"consolas", "monospace"},
        {"comic sans ms", "sans-serif"},
        {"impact", "sans-serif"},
    };
    // The table keys are lower case to match this; a family outside the table comes back as it was
    // given.
    const std::string lower = Lower(family);
    for (auto &[from, to] : table)
        if (lower == from)
            return to;
    return family;
}

// These names are accepted without looking in the family list, since fontconfig matches them to a
// real face itself.
bool IsGeneric(const std::string &family) {
    return family == "serif" || family == "sans-serif" || family == "monospace";
}

// Hinting and rounding are switched off so that glyph advances keep their fractions. The caller
// owns the returned context.
PangoContext *MakeContext(PangoFontMap *map, PangoDirection direction) {
    PangoContext *context = pango_font_map_create_context(map);
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // At 96 dots per inch a point size follows the CSS ratio: 12 points are 16 pixels.
    pango_cairo_context_set_resolution(context, 96);
    pango_context_set_round_glyph_positions(context, FALSE);
    pango_context_set_base_dir(context, direction);
    return context;
}

} // namespace

TZendraFontSystem::TZendraFontSystem() {
    FontMap = pango_cairo_font_map_new();
    LeftToRight = MakeContext(FontMap, PANGO_DIRECTION_LTR);
    RightToLeft = MakeContext(FontMap, PANGO_DIRECTION_RTL);
}

TZendraFontSystem::~TZendraFontSystem() {
    g_object_unref(LeftToRight);
    g_object_unref(RightToLeft);
    g_object_unref(FontMap);
}

void TZendraFontSystem::Refresh() {
    uint64_t current = WebFonts().CurrentGeneration();
    if (current == Generation)
        return;
    // A new map has nothing outdated to drop, so the first pass, with number 0, skips this.
    if (Generation != 0 && PANGO_IS_FC_FONT_MAP(FontMap))
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(FontMap));
    Generation = current;
    Families.clear();
    PangoFontFamily **families = nullptr;
    int count = 0;
    pango_font_map_list_families(FontMap, &families, &count);
    for (int i = 0; i < count; ++i)
        Families.insert(Lower(pango_font_family_get_name(families[i])));
    // Only the array is freed; the families in it belong to the font map.
    g_free(families);
    // Tells both contexts that the fonts behind them changed, so that layouts built on them are
    // computed anew.
    pango_context_changed(LeftToRight);
    pango_context_changed(RightToLeft);
}

PangoContext *TZendraFontSystem::Context(bool rightToLeft) {
    Refresh();
    return rightToLeft ? RightToLeft : LeftToRight;
}

bool TZendraFontSystem::FamilyInstalled(const std::string &family) {
    Refresh();
    return IsGeneric(family) || Families.count(Lower(family)) != 0;
}

std::string TZendraFontSystem::ResolveFamily(std::string_view familyList) {
    return StandIn(
        ResolveFontFamily(familyList, [this](const std::string &family) { return FamilyInstalled(StandIn(family)); }));
}

// The metrics are reset first, so a value the font lacks keeps its default. The Pango font still
// owns the HarfBuzz font and face taken from it; only the design font made here is destroyed.
bool TZendraFontSystem::QueryDesignMetrics(PangoFont *font, TZendraDesignMetrics &metrics) {
    metrics = {};
    hb_font_t *shaped = font ? pango_font_get_hb_font(font) : nullptr;
    if (!shaped)
        return false;
    hb_face_t *face = hb_font_get_face(shaped);
    metrics.UnitsPerEm = int32_t(hb_face_get_upem(face));
    if (metrics.UnitsPerEm <= 0)
        return false;
    hb_font_t *design = hb_font_create(face); // scale = units per em: positions in design units
    hb_position_t value = 0;
    if (hb_ot_metrics_get_position(design, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &value))
        metrics.Ascent = value;
    // HarfBuzz gives the descender as negative below the baseline; the sign is turned, so -400 is
    // stored as 400.
    if (hb_ot_metrics_get_position(design, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &value))
        metrics.Descent = -value;
    if (hb_ot_metrics_get_position(design, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, &value))
        metrics.LineGap = value;
    if (hb_ot_metrics_get_position(design, HB_OT_METRICS_TAG_X_HEIGHT, &value) && value > 0) {
        metrics.XHeight = value;
    } else {
        hb_codepoint_t glyph = 0;
        hb_glyph_extents_t extents{};
        // Without a usable x-height in the font tables, the top of the "x" glyph above the
        // baseline takes its place.
        if (hb_font_get_nominal_glyph(design, 'x', &glyph) && hb_font_get_glyph_extents(design, glyph, &extents))
            metrics.XHeight = extents.y_bearing;
    }
    hb_font_destroy(design);
    return true;
}

uint64_t TZendraFontSystem::AddWebFont(const void *data, size_t size) {
    if (!data || size == 0)
        return 0;
    return WebFonts().Add(data, size);
}

void TZendraFontSystem::RemoveWebFont(uint64_t handle) {
    WebFonts().Remove(handle);
}

} // namespace zendra
