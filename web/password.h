#pragma once
// The browser panel's pass word: stored only as a salted PBKDF2-HMAC-SHA256
// hash in its own settings file, one line "pbkdf2-sha256 ITERATIONS SALT HASH"
// (salt and hash in hexadecimal) after a comment line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno {

constexpr const char* kWebPassFile = "/opt/set/webpass.txt";
// Iterations for a new hash: about a tenth of a second on a Raspberry Pi 3,
// which only a login (never a page) waits for.
constexpr uint32_t kWebPassIterations = 100000;
// Longest pass word accepted, bytes.
constexpr size_t kWebPassMaxLength = 128;

struct WebPassHash {
  uint32_t iterations = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> hash;
};

// A new hash of the pass word with a fresh random salt; nullopt when the
// pass word is empty or too long, or the random source fails.
std::optional<WebPassHash> hashWebPassword(std::string_view password, uint32_t iterations = kWebPassIterations);
// True when the pass word matches the stored hash; the hashes are compared in
// constant time.
bool verifyWebPassword(const WebPassHash& stored, std::string_view password);

// The file's text for a hash, and back; nullopt (logged) for a text that is
// not a well-formed hash line.
std::string webPassFileText(const WebPassHash& hash);
std::optional<WebPassHash> parseWebPassFile(std::string_view text);

// Reads the stored hash (nullopt when there is none or it is broken, logged).
std::optional<WebPassHash> readWebPassword();
// Hashes and stores a new pass word through the settings-file writer. 0 when
// stored, -1 otherwise (logged).
int setWebPassword(std::string_view password);

}  // namespace varno
