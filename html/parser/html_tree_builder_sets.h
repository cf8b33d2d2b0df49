// Name sets of the tree builder, as bit sets over tag ids (HtmlTagId), shared by its parts.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "string_id.h"

namespace zendra {

// A set of ids from 0 to 255 held as 256 bits, so a membership test costs one shift and one mask
// however many tags the set names. Sets are filled in the constructor and only read through Has
// afterwards. They know ids alone, not namespaces: an element of a foreign namespace that shares a
// name with an HTML one has the same id and matches too, so callers that care must check the
// namespace themselves.
struct TZendraTagSet {
    // Word 0 holds ids 0 to 63, word 1 holds 64 to 127, and so on up to 255. The zeros matter,
    // because the constructor only ORs bits in and relies on starting from an empty set.
    uint64_t Bits[4] = {0, 0, 0, 0};
    // Ids are not range-checked here. A negative id or one of 256 and above would index outside
    // Bits, which the compiler rejects for the constexpr sets below but not for a set built at run
    // time. The order of the list is irrelevant and a repeated id just sets the same bit again.
    constexpr TZendraTagSet(std::initializer_list<int32_t> tags) {
        // The upper bits of the id choose the word and the lower six the bit within it. Id 70
        // gives 70 >> 6 = 1 and 70 & 63 = 6, so it becomes bit 6 of Bits[1].
        for (int32_t t : tags)
            Bits[t >> 6] |= uint64_t(1) << (t & 63);
    }
    // The range test must come first, since it keeps the index within Bits. HtmlTagId returns -1
    // for an unknown name, and -1 >> 6 would be index -1; with the test such a tag is simply in no
    // set. Id 200 is looked up as bit 8 of word 3.
    constexpr bool Has(int32_t tag) const { return tag >= 0 && tag < 256 && ((Bits[tag >> 6] >> (tag & 63)) & 1) != 0; }
};
// These two are the upper bounds of what HtmlTagId can return: a run from 0 to
// zsid_annotation_xml, plus zsid_font outside that run. If the id list outgrows 256 the build
// stops here, and both the size of Bits and the limit in Has have to grow together.
static_assert(zsid_annotation_xml < 256 && zsid_font < 256);

// The special category, by name only.
inline constexpr TZendraTagSet kSpecialTags{zsid_address,
                                            zsid_applet,
                                            zsid_area,
                                            zsid_article,
                                            zsid_aside,
                                            zsid_base,
                                            zsid_basefont,
                                            zsid_bgsound,
                                            zsid_blockquote,
                                            zsid_body,
                                            zsid_br,
                                            zsid_button,
                                            zsid_caption,
                                            zsid_center,
                                            zsid_col,
                                            zsid_colgroup,
                                            zsid_dd,
                                            zsid_details,
                                            zsid_dir,
                                            zsid_div,
                                            zsid_dl,
                                            zsid_dt,
                                            zsid_embed,
                                            zsid_fieldset,
                                            zsid_figcaption,
                                            zsid_figure,
                                            zsid_footer,
                                            zsid_form,
                                            zsid_frame,
                                            zsid_frameset,
                                            zsid_h1,
                                            zsid_h2,
                                            zsid_h3,
                                            zsid_h4,
                                            zsid_h5,
                                            zsid_h6,
                                            zsid_head,
                                            zsid_header,
                                            zsid_hgroup,
                                            zsid_hr,
                                            zsid_html,
                                            zsid_iframe,
                                            zsid_img,
                                            zsid_input,
                                            zsid_keygen,
                                            zsid_li,
                                            zsid_link,
                                            zsid_listing,
                                            zsid_main,
                                            zsid_marquee,
                                            zsid_menu,
                                            zsid_meta,
                                            zsid_nav,
                                            zsid_noembed,
                                            zsid_noframes,
                                            zsid_noscript,
                                            zsid_object,
                                            zsid_ol,
                                            zsid_p,
                                            zsid_param,
                                            zsid_plaintext,
                                            zsid_pre,
                                            zsid_script,
                                            zsid_search,
                                            zsid_section,
                                            zsid_select,
                                            zsid_source,
                                            zsid_style,
                                            zsid_summary,
                                            zsid_table,
                                            zsid_tbody,
                                            zsid_td,
                                            zsid_template,
                                            zsid_textarea,
                                            zsid_tfoot,
                                            zsid_th,
                                            zsid_thead,
                                            zsid_title,
                                            zsid_tr,
                                            zsid_track,
                                            zsid_ul,
                                            zsid_wbr,
                                            zsid_xmp,
                                            zsid_mi,
                                            zsid_mo,
                                            zsid_mn,
                                            zsid_ms,
                                            zsid_mtext,
                                            zsid_annotation_xml,
                                            zsid_foreignobject,
                                            zsid_desc};

// None of these is in kSpecialTags, so a tag belongs to at most one of the two sets. zsid_font is
// the member whose id lies outside the contiguous tag range, which is why the assertion above
// names it separately.
inline constexpr TZendraTagSet kFormattingTags{zsid_a,      zsid_b,      zsid_big,  zsid_code, zsid_em,
                                               zsid_font,   zsid_i,      zsid_nobr, zsid_s,    zsid_small,
                                               zsid_strike, zsid_strong, zsid_tt,   zsid_u};

// Lets code ask for a heading of whatever level with one test. The same six ids are also in
// kSpecialTags, so a heading answers true to both sets.
inline constexpr TZendraTagSet kHeadingTags{zsid_h1, zsid_h2, zsid_h3, zsid_h4, zsid_h5, zsid_h6};

// Current node names under which foster parenting applies.
inline constexpr TZendraTagSet kTableContextTags{zsid_table, zsid_tbody, zsid_tfoot, zsid_thead, zsid_tr};

} // namespace zendra
