#include "page_render.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "document_layout.h"
#include "forms_startup.h"
#include "layout_startup.h"

namespace zendra {

namespace {

// The folder of the page, with its separator: its relative URLs resolve against it.
std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

} // namespace

TZendraPageRender::TZendraPageRender() {
    ZendraFormsStartup();
    ZendraLayoutStartup();
}

TZendraPageRender::~TZendraPageRender() {
    DropPage();
}

void TZendraPageRender::DropPage() {
    if (!Page)
        return;
    for (const auto &face : Page->FontFaces.Entries)
        if (face->Loaded)
            Host.UnloadFontFace(face->FontHandle);
    Page.reset(); // the document releases its fonts through the host
    Host.ReleaseDocumentResources();
    Host.ClearCssCache();
}

bool TZendraPageRender::Load(const std::string &path, float width, std::string &error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string html((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = "cannot read " + path;
        return false;
    }
    if (html.find('\0') != std::string::npos) {
        error = path + " is not text";
        return false;
    }
    DropPage();
    Host.BaseUrl = FolderOf(path);
    Host.ViewportWidth = width;
    Host.ViewportHeight = kPageViewportHeight;
    Width = width;
    Page = TZendraDocument::CreateFromString(std::move(html), &Host, {}, {});
    RenderDocument(*Page, width);
    return true;
}

bool TZendraPageRender::SavePng(const std::string &path) {
    if (!Page)
        return false;
    const int32_t width = int32_t(std::ceil(Width));
    const int32_t height = int32_t(std::ceil(std::max(kPageViewportHeight, Page->ContentHeight)));
    Canvas.BeginCapture(width, height, TZendraWebColor::Init(255, 255, 255, 255));
    TZendraPosition clip;
    clip.Init(0, 0, float(width), float(height));
    DrawDocument(*Page, &Canvas, 0, 0, clip);
    const bool saved = Canvas.SaveAsPngFile(path);
    Canvas.EndCapture();
    return saved;
}

} // namespace zendra
