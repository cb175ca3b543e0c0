// The server's frame reader and dispatch on arbitrary bytes from a peer. The
// first input byte chooses whether the pass word has already been accepted.
#include <cstddef>
#include <cstdint>

#include "remote/frame_reader.h"
#include "remote/peer_io.h"
#include "remote/receive.h"
#include "tests/fuzz/remote_fuzz_station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  varno::test::RemoteStation& st = varno::fuzz::fuzzStation("remote-server");
  varno::ServerSession session;
  session.authenticated = (data[0] & 1) != 0;
  varno::MemorySource in(data + 1, size - 1);
  varno::Frame f;
  while (varno::readFrame(in, f) == varno::FrameRead::Ok &&
         varno::serverFrame(st.works, f, session) == varno::Verdict::Continue) {
  }
  return 0;
}
