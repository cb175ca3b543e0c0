/*
 * Builds the values strip as one flat JSON object from fields of Works: each number with fixed
 * decimals, a transmit flag, then the listed errors as strings. The comma after each number lets
 * the fields that follow be appended without checking whether one came before.
 */
#include "web/values.h"

#include <cmath>
#include <cstdio>

#include "link/errors.h"
#include "link/metering.h"
#include "station/works.h"

namespace varno {

namespace {

// JSON string text: quotes, backslashes and control characters escaped.
void appendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// A number with the given decimals; a value that is not finite (a meter
// before its first reading) is 0.
void appendNumber(std::string& out, const char* key, double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  char text[64];
  // Example: key "refl" with 12.34 and 1 decimal gives "refl":12.3, with the trailing comma.
  std::snprintf(text, sizeof text, "\"%s\":%.*f,", key, decimals, value);
  out += text;
}

// Strips trailing spaces, then leading ones; text that is all spaces becomes empty.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

}  // namespace

std::string panelValuesJson(const Works& works) {
  std::string out = "{";
  appendNumber(out, "fwd", works.pwrFwd, 0);
  appendNumber(out, "refl", works.pwrRefl, 1);
  appendNumber(out, "swr", SwrShown(works.swr), 2);
  appendNumber(out, "pa1", works.tempPa1, 1);
  appendNumber(out, "pa2", works.tempPa2, 1);
  appendNumber(out, "fan", works.fanPercent, 0);
  // Transmit is bit 0x01 of stStatus2.
  out += (works.stStatus2 & 0x01) ? "\"tx\":true," : "\"tx\":false,";
  out += "\"errors\":[";
  bool first = true;
  for (int code : listedErrors(works)) {
    // Codes outside the error table are skipped rather than indexed.
    if (code < 0 || code >= kErrorCodes) continue;
    const ErrorDescriptor& e = works.errTab[code];
    std::string line2 = trimmed(linkText(e.line2));
    // The second line is added after one space only when it is not empty after trimming, e.g. "PA
    // HOT" and "" give "PA HOT".
    std::string text = trimmed(linkText(e.line1)) + (line2.empty() ? "" : " " + line2);
    if (!first) out += ',';
    appendJsonString(out, text);
    first = false;
  }
  out += "]}";
  return out;
}

}  // namespace varno
