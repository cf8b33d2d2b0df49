/*
 * Lists the .html files below a folder with their sizes, and reads a file's bytes unchanged into a
 * string.
 */
#include "doc_corpus.h"

#include <fstream>
#include <sstream>

std::vector<TDocFile> ListHtmlFiles(const std::filesystem::path &folder) {
    namespace fs = std::filesystem;
    std::vector<TDocFile> files;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list. Each increment resets ec, so an error on
    // a single file does not end the walk.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".html")
            files.push_back({it->file_size(ec), it->path()});
    return files;
}

std::string ReadWholeFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
