#pragma once
// Crash-safe replacement of the station's files: the new contents go to a
// temporary file of its own (a unique name) in the same directory, are flushed
// and synced to disk, and the temporary file is then renamed over the old one.
// A power cut at any moment leaves either the whole old file or the whole new
// one, and concurrent writers of one file each replace it whole.
#include <string>
#include <string_view>

namespace varno::plat {

// The mode of a file anyone on the station may read, and of one that is its
// owner's alone (a pass word hash); set whatever the umask.
constexpr unsigned kSharedFileMode = 0644;
constexpr unsigned kPrivateFileMode = 0600;

// Writes contents to the host file path with `mode`. Returns 0, or -1 with
// errno set and the old file untouched.
int writeFileAtomically(const std::string& hostFile, std::string_view contents, unsigned mode = kSharedFileMode);

}  // namespace varno::plat
