// libFuzzer target: the parameter record rules on arbitrary payloads, one
// after another (the "keeps off" rules read what earlier payloads stored),
// and the spectrum rotation from whatever record results.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "radio/serial.h"
#include "radio/trx_params.h"
#include "tests/fuzz/fuzz_station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varno::Works& w = fuzzStation();
  *w.trxParams = varno::TrxParams{};
  // Payloads separated by 0xFF bytes, each exactly its own length.
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0xFF) continue;
    std::vector<uint8_t> payload(data + start, data + i);
    varno::storeParameters(w, static_cast<int>(payload.size()), payload.data());
    start = i + 1;
  }
  varno::TrxParams p;
  varno::getParameters(w, p);
  std::vector<uint8_t> spectrum(data, data + size);
  uint8_t block[varno::kSpectrumBlock];
  varno::rotateSpectrum(p, spectrum.data(), static_cast<int>(spectrum.size()), block);
  return 0;
}
