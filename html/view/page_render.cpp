/*
 * Reads an HTML file, refuses it early if it is unsuitable or too large, lays it out and writes it
 * as a PNG in horizontal bands. Load has to succeed before SavePng or Document is used. The
 * document works through the Host member, so DropPage clears the old page and the host's resources
 * before the next one is created. SavePng then streams one band after another from the shared
 * Canvas to the file, so the whole picture is never held as one surface.
 */
#include "page_render.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "canvas_files.h"
#include "document_layout.h"
#include "forms_startup.h"
#include "svg_startup.h"
#include "layout_startup.h"

namespace zendra {

namespace {

// The folder of the page, with its separator: its relative URLs resolve against it.
std::string FolderOf(const std::string &path) {
    // "a/b.html" gives "a/", and a bare "b.html" gives "./".
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

} // namespace

// Estimates the parser's work in one pass without building anything. "<p>one two</p>" counts 4:
// the opening tag, "one", the blank and "two".
uint64_t CountPagePieces(std::string_view html) {
    uint64_t pieces = 0;
    bool inTag = false;
    int previous = 0; // 0 none, 1 word, 2 blank
    for (size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (inTag) {
            inTag = c != '>';
            continue;
        }
        if (c == '<') {
            inTag = true;
            // A closing tag adds no piece, nor does a '<' that ends the text.
            pieces += i + 1 < html.size() && html[i + 1] != '/' ? 1 : 0;
            // Text after a tag starts a new run even if it is of the same kind as the text before
            // it.
            previous = 0;
            continue;
        }
        const int kind = c == ' ' || c == '\n' || c == '\t' || c == '\r' ? 2 : 1;
        pieces += kind != previous ? 1 : 0;
        previous = kind;
    }
    return pieces;
}

TZendraPageRender::TZendraPageRender() {
    ZendraFormsStartup();
    ZendraSvgStartup();
    ZendraLayoutStartup();
}

TZendraPageRender::~TZendraPageRender() {
    DropPage();
}

void TZendraPageRender::DropPage() {
    if (!Page)
        return;
    // The faces are unloaded while the document still holds the list of them.
    for (const auto &face : Page->FontFaces.Entries)
        if (face->Loaded)
            Host.UnloadFontFace(face->FontHandle);
    Page.reset(); // the document releases its fonts through the host
    Host.ReleaseDocumentResources();
    Host.ClearCssCache();
}

// A refusal before DropPage leaves the page loaded earlier in place; after that point the earlier
// page is gone even if this one fails.
bool TZendraPageRender::Load(const std::string &path, float width, std::string &error) {
    std::error_code failure;
    const auto status = std::filesystem::status(path, failure);
    if (failure) {
        error = "cannot open " + path + ": " + failure.message();
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = path + " is not a regular file";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        error = "cannot read " + path + " (larger than 1 GiB or unreadable)";
        return false;
    }
    std::string html(bytes.begin(), bytes.end());
    std::vector<uint8_t>().swap(bytes); // the file's bytes go now, not when the page is laid out
    // One zero byte is enough to refuse the file, which also turns away UTF-16 pages containing
    // ASCII characters.
    if (html.find('\0') != std::string::npos) {
        error = path + " is not text";
        return false;
    }
    // With the default budget of 4 GiB and 256 bytes a piece, 16,777,216 pieces still pass and one
    // more is refused.
    if (const uint64_t need = CountPagePieces(html) * kBytesPerPagePiece; need > MemoryBudget) {
        error = path + ": its markup alone would take about " + std::to_string(need >> 20) +
                " MiB to parse, more than the " + std::to_string(MemoryBudget >> 20) + " MiB a page may use";
        return false;
    }
    DropPage();
    // The host gets its folder, viewport and budget before the document is created with it.
    Host.BaseUrl = FolderOf(path);
    Host.ViewportWidth = width;
    Host.ViewportHeight = kPageViewportHeight;
    Host.MemoryBudget = MemoryBudget;
    Width = width;
    try {
        Page = TZendraDocument::CreateFromString(std::move(html), &Host, {}, {});
        RenderDocument(*Page, width);
        Page->CheckMemory();
    } catch (const EZendraMemoryBudget &refused) {
        DropPage();
        error = path + ": " + refused.what();
        return false;
    }
    return true;
}

bool TZendraPageRender::SavePng(const std::string &path, std::string &error, int32_t firstRows) {
    if (!Page) {
        error = "no page is loaded";
        return false;
    }
    const int32_t width = int32_t(std::ceil(Width));
    // Kept as a double until the limit is checked, because converting an out-of-range value to
    // int32_t is undefined.
    const double contentHeight = std::ceil(std::max(double(kPageViewportHeight), double(Page->ContentHeight)));
    if (firstRows <= 0 && !(contentHeight <= double(kLargestPageHeight))) {
        // The cap at 1e18 keeps the conversion to int64_t defined even for an infinite height.
        error = "the page is " + std::to_string(int64_t(std::min(contentHeight, 1e18))) +
                " px tall: a picture of it may be at most " + std::to_string(kLargestPageHeight) + " px";
        return false;
    }
    const int32_t height = firstRows > 0 ? firstRows : int32_t(contentHeight);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    TZendraPngWriter writer([&](const uint8_t *bytes, size_t size) {
        return bool(file.write(reinterpret_cast<const char *>(bytes), std::streamsize(size)));
    });
    bool written = writer.Start(width, height, {}); // opaque: every band starts white
    // A height of 10000 gives bands at 0, 4096 and 8192, the last with 1808 rows. The first failed
    // band ends the loop.
    for (int32_t top = 0; written && top < height; top += kPageBandHeight)
        written = PaintBand(top, std::min(kPageBandHeight, height - top), writer);
    // Flushing before the verdict brings out write errors that buffering would hide until the file
    // is closed.
    written = written && writer.Finish() && file.flush();
    file.close();
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored); // never a cut picture left as if whole
        error = "cannot write " + path;
    }
    return written;
}

bool TZendraPageRender::PaintBand(int32_t top, int32_t rows, TZendraPngWriter &writer) {
    const int32_t width = int32_t(std::ceil(Width));
    Canvas.BeginCapture(width, rows, TZendraWebColor::Init(255, 255, 255, 255));
    TZendraPosition clip;
    clip.Init(0, 0, float(width), float(rows));
    // Shifting the page up by `top` puts that row at row 0 of the band; the clip is in the band's
    // own coordinates.
    DrawDocument(*Page, &Canvas, 0, -float(top), clip);
    uint8_t *bits = nullptr;
    int32_t bandWidth = 0, bandHeight = 0, stride = 0;
    bool added = Canvas.ReadPixels(bits, bandWidth, bandHeight, stride) && bandWidth == width && bandHeight == rows &&
                 writer.AddRows(bits, stride, rows);
    // Runs after a failure too, and only once the writer has taken the rows from these pixels.
    Canvas.FreePixels(bits);
    Canvas.EndCapture();
    return added;
}

} // namespace zendra
