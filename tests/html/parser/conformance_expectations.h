// The known failures a conformance run is held to, read from lines "CODE KEY // note"
// (blank lines and lines starting with '#' are skipped), and the cases the run has met.
#pragma once

#include <map>
#include <set>
#include <string>

namespace tvtest {

class ConformanceExpectations {
public:
    // False when the file cannot be read.
    bool Read(const std::string &path);
    // The case exists in the suite.
    void Met(const std::string &key) { met_.insert(key); }
    // The code the case is listed with, or null.
    const std::string *Code(const std::string &key) const;
    // Prints "UNKNOWN EXPECTATION CODE KEY" for each listed case the run never met; their number.
    int ReportUnmet() const;

private:
    std::map<std::string, std::string> codes_;
    std::set<std::string> met_;
};

} // namespace tvtest
