// One page rendered the way a view shows it: read from a file, loaded with the native host on a
// cairo canvas and the user-agent sheet, laid out at a width, and painted on an offscreen picture.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cairo_canvas.h"
#include "native_container.h"
#include "png_writer.h"
#include "zendra_document.h"

namespace zendra {

// The height of the view the page is laid out for, and the least height of its picture.
constexpr float kPageViewportHeight = 600;
// The page is painted in bands of this many rows, each on a surface of its own, so that a page
// taller than a surface may be (cairo's 32,767 px) is written whole.
constexpr int32_t kPageBandHeight = 4096;
// The tallest page written as a picture.
constexpr int32_t kLargestPageHeight = 1 << 20;
// The memory a page may take while it is loaded and laid out, measured as it is built; past it
// the page is refused.
constexpr uint64_t kPageMemoryBudget = uint64_t(4) << 30;
// What one tag, word or blank run of a page takes in the parser's node tree, at most: the tree is
// built before anything can be measured, so a page whose tree alone would pass the budget is
// refused before it is parsed.
constexpr uint64_t kBytesPerPagePiece = 256;

// The pieces the page's text and markup become: tags, and runs of words and of blanks between them.
uint64_t CountPagePieces(std::string_view html);

class TZendraPageRender {
public:
    TZendraPageRender();
    ~TZendraPageRender();

    // Reads and lays out the page; false with the reason when the file cannot be read, is not text
    // or takes more than MemoryBudget.
    bool Load(const std::string &path, float width, std::string &error);
    // The page painted from the top, as wide as the layout and as high as its content (at least the
    // view), or its first `height` px when that is not 0; false with the reason, and no file, when
    // it cannot be written whole.
    bool SavePng(const std::string &path, std::string &error, int32_t height = 0);
    TZendraDocument &Document() { return *Page; }

    uint64_t MemoryBudget = kPageMemoryBudget;

private:
    // Frees the page with its web fonts and what the host loaded for it.
    void DropPage();
    // The rows from `top` painted and handed to the writer.
    bool PaintBand(int32_t top, int32_t rows, TZendraPngWriter &writer);

    TZendraCairoCanvas Canvas;
    TZendraNativeContainer Host{&Canvas};
    std::unique_ptr<TZendraDocument> Page;
    float Width = 0;
};

} // namespace zendra
