// The client's frame reader and dispatch on arbitrary bytes from a server.
#include <cstddef>
#include <cstdint>

#include "remote/frame_reader.h"
#include "remote/peer_io.h"
#include "remote/receive.h"
#include "tests/fuzz/remote_fuzz_station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varno::test::RemoteStation& st = varno::fuzz::fuzzStation("remote-client");
  varno::MemorySource in(data, size);
  varno::ClientSession session;
  varno::Frame f;
  while (varno::readFrame(in, f) == varno::FrameRead::Ok &&
         varno::clientFrame(st.works, f, session) == varno::Verdict::Continue) {
  }
  return 0;
}
