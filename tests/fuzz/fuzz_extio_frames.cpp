// libFuzzer target: the EXT IO frame reader on an arbitrary byte stream, cut
// into reads of arbitrary sizes, with every frame handled as the worker does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "radio/serial.h"
#include "radio/trx_params.h"
#include "tests/fuzz/fuzz_station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varno::Works& w = fuzzStation();
  *w.trxParams = varno::TrxParams{};
  if (size == 0) return 0;
  // The first byte sets the size of the reads the stream arrives in.
  const size_t piece = data[0] % 64 + 1;
  std::vector<uint8_t> stream(data + 1, data + size);  // exactly the input: reads past it are caught
  varno::ExtIoFrameReader reader;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const size_t n = std::min(piece, stream.size() - at);
    reader.feed(stream.data() + at, n, [&w](const varno::ExtIoFrameReader::Frame& f) {
      if (!f.payload) return;
      if (f.type == 0) {
        varno::storeFFT(w, f.length, f.payload);
        varno::TrxParams p;
        varno::getParameters(w, p);
        uint8_t block[varno::kSpectrumBlock];
        varno::rotateSpectrum(p, f.payload, f.length, block);
      } else {
        varno::storeParameters(w, f.length, f.payload);
      }
    });
  }
  return 0;
}
