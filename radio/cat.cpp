#include "radio/cat.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "link/errors.h"
#include "main/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "radio/cat_serial.h"
#include "radio/serial_port.h"
#include "remote/wsocket.h"

namespace varno {

std::atomic<int> status_cat{0};

namespace {

constexpr int kErrRemoteCat = 20;
constexpr unsigned kStartDelayMs = 3000;
constexpr size_t kShortFrameData = 123;  // most data a short remote frame carries

// A message longer than one short frame goes out in pieces; the peer writes
// the bytes to its own CAT port, where they join up again.
void forwardMessage(Works& works, const char* text, size_t length) {
  for (size_t done = 0; done < length; done += kShortFrameData)
    sendWebSockCatFrame(works, text + done, static_cast<int>(std::min(kShortFrameData, length - done)));
}

}  // namespace

void ExitCAT(Works& works) {
  if (status_cat && works.catFD > 0) close(works.catFD);
  status_cat = 0;
  works.catFD = 0;
  works.remoteRestart = 1;
  works.setup->EnableCAT = '0';
  AddErrore(works, kErrRemoteCat);
}

void Cat(Works& works) {
  status_cat = 0;
  plat::sequencePauseMs(kStartDelayMs);
  if (VerifyCAT(works) != 0) {
    ExitCAT(works);
    return;
  }
  const SetupRecord& s = *works.setup;
  const int fd = works.catFD;
  plat::logInfo("OK works->catFD=%d (%s)", fd, portPath(s.CatPort).c_str());
  status_cat = 1;

  CatMessageSplitter splitter;
  auto onMessage = [&works](const char* text, size_t length) { forwardMessage(works, text, length); };
  bool failed = false;
  while (!failed && works.running && s.EnableCAT.load() == '1') {
    switch (waitForInput(fd, kCatIdleMs)) {
      case PortWait::Idle:
        break;
      case PortWait::Lost:
        failed = true;
        break;
      case PortWait::Ready: {
        char bytes[256];
        long n = readAvailable(fd, bytes, sizeof bytes);
        if (n < 0) failed = true;
        for (long i = 0; i < n; ++i) splitter.feed(bytes[i], onMessage);
        break;
      }
    }
  }
  if (failed) plat::logErr("CAT port lost");
  ExitCAT(works);
}

}  // namespace varno
