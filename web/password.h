#pragma once
// The browser panel's pass word: stored only as a salted PBKDF2-HMAC-SHA256
// hash in its own settings file, one line "pbkdf2-sha256 ITERATIONS SALT HASH"
// (salt and hash in hexadecimal) after a comment line.
#include <cstdint>
#include <map>
#include <mutex>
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

// The cost of a guess: after a guess, its client (an address) may guess again
// only kSpacingMs later; a guess before then is turned away unchecked, at
// once, so that guessing never holds a server thread or a lock for its cost.
// The owner who mistyped logs in a second later.
class GuessSpacing {
 public:
  static constexpr uint64_t kSpacingMs = 1000;
  // Clients remembered at once; beyond them (a flood from many addresses)
  // every guess waits until some spacing has run out.
  static constexpr size_t kMaxClients = 1024;

  // A guess from `client` at `nowMs`: true when it is to be checked.
  bool take(const std::string& client, uint64_t nowMs);
  // The client's guess was right: its next one is taken at once.
  void forget(const std::string& client);

 private:
  std::mutex mutex_;
  std::map<std::string, uint64_t> nextAt_;
};

}  // namespace varno
