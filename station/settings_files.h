#pragma once
// Writing the files of the settings directory /opt/set, which stays mounted
// read-only except while one of its files is written whole. Writes from any
// number of threads are serialised.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"

namespace varno {

// What reading a settings file found.
enum class SettingsRead { Read, Missing, Unreadable };

// Reads the whole file (its first maxBytes at most) into text. A file that
// exists but cannot be opened or read (EACCES, EIO, EMFILE...) is logged and
// held: what the station has in memory in its place is not what the file
// holds, so writeSettingsFile refuses to replace it until it reads again.
SettingsRead readSettingsFile(const char* stationPath, std::string& text, size_t maxBytes);

// Remounts /opt/set read-write, replaces the file crash-safely (temporary file,
// fsync, rename) and remounts it read-only, logging every failure. When the
// read-write remount fails, or the file is held because it could not be read,
// nothing is written. Returns 0 when the file was written, -1 otherwise. The
// file gets `mode` (plat::kSharedFileMode or plat::kPrivateFileMode).
int writeSettingsFile(const char* stationPath, std::string_view contents, unsigned mode = plat::kSharedFileMode);

// Runs change() with /opt/set remounted read-write, then remounts it
// read-only, serialised with every other writer. When the read-write remount
// fails change() does not run and the result is -1; otherwise it is change()'s.
int changeSettingsFiles(const std::function<int()>& change);

// Remounts /opt/set read-write, removes the file ("rm -f") and remounts it
// read-only; a held file may be removed, which ends its hold. Returns 0 when the file is gone, -1 when /opt/set could not be
// made writable (logged, nothing removed), 1 when the removal failed.
int removeSettingsFile(const char* stationPath);

}  // namespace varno
