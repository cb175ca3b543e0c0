/*
 * Converts between dotted address text and four atomic octets, and holds the station's address
 * texts, octet arrays and no-gateway and no-name-server flags.
 */
#include "station/lan_addresses.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace varno {

char IP[kLanTextSize], NetMask[kLanTextSize], Gateway[kLanTextSize], DNS[kLanTextSize];
AddrBytes IP_v, NetMask_v, Gateway_v, DNS_v;
std::atomic<uint8_t> Gateway_none{0}, DNS_none{0};

namespace {

// Length is tested first, so atoi sees at most three digits.
bool isOctet(const std::string& part) {
  return !part.empty() && part.size() <= 3 && part.find_first_not_of("0123456789") == std::string::npos &&
         std::atoi(part.c_str()) <= 255;
}

}  // namespace

bool SplitAddr(const char* text, AddrBytes& bytes) {
  std::string_view rest(text);
  if (rest.empty()) return false;
  int parts = 0;
  bool wellFormed = true;
  for (;;) {
    size_t dot = rest.find('.');
    std::string part(rest.substr(0, dot));
    // strtol, unlike atoi, is defined for any number of digits; the byte keeps it modulo 256.
    if (parts < 4) bytes[parts] = static_cast<uint8_t>(std::strtol(part.c_str(), nullptr, 10));
    // A bad part still fills its octet: "1.2.x.4" gives 1, 2, 0, 4 and false.
    wellFormed = wellFormed && isOctet(part);
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // Three parts fail and leave the fourth octet as it was; of five parts, the first four are
  // stored.
  return wellFormed && parts == 4;
}

void SplitAddrInv(char* text, const AddrBytes& bytes) {
  std::snprintf(text, 16, "%i.%i.%i.%i", bytes[0].load(), bytes[1].load(), bytes[2].load(),
                bytes[3].load());
}

}  // namespace varno
