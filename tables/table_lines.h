#pragma once
// Reading the line-oriented table files of /opt/set: comment lines (';'
// first) are skipped, the line end (LF, then CR) is removed and each line is
// cut to the file's line limit, with a log line naming the file and line.
#include <istream>
#include <string>
#include <vector>

namespace varno {

std::vector<std::string> readDataLines(std::istream& in, const char* file, size_t lineMax);

}  // namespace varno
