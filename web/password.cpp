/*
 * Turns the browser panel's pass word into a salted PBKDF2-HMAC-SHA256 hash, checks guesses
 * against it, and moves it to and from its one-line settings file as lowercase hexadecimal.
 * setWebPassword hashes and then writes; readWebPassword reads and then parses; verifyWebPassword
 * derives again with the stored salt and count. GuessSpacing stands apart: a mutex-guarded map of
 * each client's next allowed guess time, which a caller asks before each check.
 */
#include "web/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/log.h"
#include "platform/paths.h"
#include "station/settings_files.h"

namespace varno {

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// A stored count outside these bounds is a damaged or hostile file, not a hash.
constexpr uint32_t kMinIterations = 1000;
// The count is read as long long and checked against these bounds, so its casts to uint32_t and to
// int in derive stay in range.
constexpr uint32_t kMaxIterations = 10000000;

// Two lowercase digits per byte, e.g. {0x0a, 0xff} gives "0aff", which is the form fromHex
// accepts.
std::string toHex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// Needs exactly two characters per byte, high nibble first: "0a" gives 0, then 0<<4 | 10 = 10.
// Uppercase or any other character gives nullopt.
std::optional<std::vector<uint8_t>> fromHex(std::string_view text, size_t bytes) {
  if (text.size() != bytes * 2) return std::nullopt;
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = 0;
    for (char c : text.substr(i * 2, 2)) {
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else return std::nullopt;
    }
    out[i] = static_cast<uint8_t>(v);
  }
  return out;
}

// Fills out with kHashBytes bytes and is true only when OpenSSL returns 1. The same salt and count
// must be used for a guess to match.
bool derive(std::string_view password, const std::vector<uint8_t>& salt, uint32_t iterations,
            std::vector<uint8_t>& out) {
  out.assign(kHashBytes, 0);
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(out.size()), out.data()) == 1;
}

}  // namespace

std::optional<WebPassHash> hashWebPassword(std::string_view password, uint32_t iterations) {
  if (password.empty() || password.size() > kWebPassMaxLength) return std::nullopt;
  WebPassHash h;
  h.iterations = iterations;
  h.salt.assign(kSaltBytes, 0);
  // A failing random source gives no hash at all rather than one with an unfilled salt.
  if (RAND_bytes(h.salt.data(), static_cast<int>(h.salt.size())) != 1) {
    plat::logErr("web pass word: no random salt");
    return std::nullopt;
  }
  if (!derive(password, h.salt, iterations, h.hash)) return std::nullopt;
  return h;
}

bool verifyWebPassword(const WebPassHash& stored, std::string_view password) {
  // An overlong guess is turned away before the costly derivation. A stored hash of any other
  // length never matches.
  if (password.size() > kWebPassMaxLength || stored.hash.size() != kHashBytes) return false;
  std::vector<uint8_t> candidate;
  if (!derive(password, stored.salt, stored.iterations, candidate)) return false;
  // All 32 bytes are compared whatever the position of the first difference.
  return CRYPTO_memcmp(candidate.data(), stored.hash.data(), kHashBytes) == 0;
}

// The leading ';' line is skipped by parseWebPassFile, so the text parses back to the same hash.
std::string webPassFileText(const WebPassHash& hash) {
  return std::string("; browser panel pass word (set with varno-webpass)\n") + kScheme + " " +
         std::to_string(hash.iterations) + " " + toHex(hash.salt) + " " + toHex(hash.hash) + "\n";
}

std::optional<WebPassHash> parseWebPassFile(std::string_view text) {
  std::istringstream lines{std::string(text)};
  // The first line that is neither empty nor starting with ';' decides. A malformed one ends the
  // parse; later lines are not tried.
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == ';') continue;
    std::istringstream fields(line);
    std::string scheme, salt, hash, extra;
    long long iterations = 0;
    // Rejects a missing field, a fifth token, another scheme or a count out of bounds. A negative
    // count fails the range check instead of wrapping.
    if (!(fields >> scheme >> iterations >> salt >> hash) || (fields >> extra) || scheme != kScheme ||
        iterations < kMinIterations || iterations > kMaxIterations) {
      plat::logErr("%s: not a pass word hash line", kWebPassFile);
      return std::nullopt;
    }
    auto s = fromHex(salt, kSaltBytes);
    auto h = fromHex(hash, kHashBytes);
    if (!s || !h) {
      plat::logErr("%s: salt or hash is not %zu/%zu hexadecimal bytes", kWebPassFile, kSaltBytes, kHashBytes);
      return std::nullopt;
    }
    return WebPassHash{static_cast<uint32_t>(iterations), std::move(*s), std::move(*h)};
  }
  plat::logErr("%s: no pass word hash", kWebPassFile);
  return std::nullopt;
}

std::optional<WebPassHash> readWebPassword() {
  std::ifstream in(plat::hostPath(kWebPassFile));
  if (!in) {
    plat::logErr("%s missing: set the browser panel's pass word with varno-webpass", kWebPassFile);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseWebPassFile(text.str());
}

// Each call draws a fresh salt, so setting the same pass word twice writes different text. The
// writer's result is returned as it is.
int setWebPassword(std::string_view password) {
  auto hash = hashWebPassword(password);
  if (!hash) {
    plat::logErr("web pass word not set: it must be 1 to %zu bytes", kWebPassMaxLength);
    return -1;
  }
  return writeSettingsFile(kWebPassFile, webPassFileText(*hash), plat::kPrivateFileMode);
}

// Example: a guess at 5000 ms is taken and sets the next time to 6000. One at 5400 is refused and
// leaves 6000 unchanged. One at 6000 is taken and sets 7000.
bool GuessSpacing::take(const std::string& client, uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Expired entries are pruned only when the map is full, so a full map holds only clients still
  // inside their spacing.
  if (nextAt_.size() >= kMaxClients) std::erase_if(nextAt_, [nowMs](const auto& e) { return e.second <= nowMs; });
  auto it = nextAt_.find(client);
  // A known client waits for its own time. An unknown one is refused only while the map is still
  // full after pruning.
  if (it != nextAt_.end() ? nowMs < it->second : nextAt_.size() >= kMaxClients) return false;
  nextAt_[client] = nowMs + kSpacingMs;
  return true;
}

void GuessSpacing::forget(const std::string& client) {
  std::lock_guard<std::mutex> lock(mutex_);
  nextAt_.erase(client);
}

}  // namespace varno
