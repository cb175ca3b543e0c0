/*
 * Collects a table file's lines, dropping comment lines, removing one trailing CR and cutting long
 * lines to lineMax with a logged error.
 */
#include "tables/table_lines.h"

#include "platform/log.h"

namespace varno {

std::vector<std::string> readDataLines(std::istream& in, const char* file, size_t lineMax) {
  std::vector<std::string> lines;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before the comment check, so the logged number is the line's place in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == ';') continue;
    if (line.size() > lineMax) {
      plat::logErr("%s line %d is longer than %zu characters: the rest is ignored", file, number, lineMax);
      line.resize(lineMax);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace varno
