/*
 * Runs the CAT worker. After a start delay, VerifyCAT globs the CAT devices under the root and
 * probes them one by one with the identity query, keeping the first that answers in works.catFD.
 * Cat then reads that descriptor in short waits, feeds each byte to a CatMessageSplitter and hands
 * every complete message to the remote peer. Every way out goes through ExitCAT, which closes the
 * port under catPortMutex and marks the function failed. status_cat tells ExitCAT whether there is
 * a descriptor to close.
 */
#include "radio/cat.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "link/errors.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "radio/serial_port.h"
#include "station/peer_frames.h"
#include "station/works.h"

namespace varno {

std::atomic<int> status_cat{0};
std::mutex catPortMutex;

namespace {

using plat::logErr;
using plat::logInfo;
using plat::trace;

constexpr int kErrRemoteCat = 20;
constexpr char kCatDevices[] = "/dev/TAVOCAT*";
constexpr char kIdentityQuery[] = "DT;";
constexpr char kIdentityAnswer[] = "DT001";  // the answer is "DT001;"
constexpr int kIdentityBytes = 5;
constexpr int kIdentityWaitMs = 1000;  // per byte of the answer
constexpr int kIdentityRestMs = 100;   // for the rest of a matching answer
constexpr unsigned kNextDevicePauseMs = 2;
constexpr unsigned kStartDelayMs = 3000;
void forwardMessage(Works& works, const char* text, size_t length) {
  catBytesToPeer(works, reinterpret_cast<const uint8_t*>(text), length);
}

// The station path of a device found under the root.
std::string stationPathOf(const std::string& hostFile) {
  const std::string& root = plat::root();
  // Root "/sim" and "/sim/dev/TAVOCAT0" give "/dev/TAVOCAT0"; without a root, or outside it, the
  // name stays as found.
  return !root.empty() && hostFile.rfind(root, 0) == 0 ? hostFile.substr(root.size()) : hostFile;
}

// Asks one device for its identity; the descriptor stays open when it is the transceiver.
int probeCatDevice(const std::string& hostFile) {
  const std::string path = stationPathOf(hostFile);
  const char* failure = "";
  int fd = openRawPort(hostFile, RawPortSettings{B115200, false}, failure);
  if (fd < 0) {
    int err = errno;
    // failure names the step that failed: anything but "open" means the device opened and its
    // settings failed, hence both log lines.
    if (std::strcmp(failure, "open") == 0) {
      logInfo("Cannot open %s, error %d -%s", path.c_str(), err, std::strerror(err));
    } else {
      logInfo("Opened  %s", path.c_str());
      logInfo("Cannot set %s, error %d -%s", path.c_str(), err, std::strerror(err));
    }
    return -1;
  }
  logInfo("Opened  %s", path.c_str());
  trace("Opened %s---------------------------------------------\n", path.c_str());
  logInfo("Set %s", path.c_str());
  trace("set %s---------------------------------------------\n", path.c_str());
  logInfo("Send \"DT;\" %s", path.c_str());
  if (writeAllBytes(fd, kIdentityQuery, std::strlen(kIdentityQuery)) == 0) {
    logInfo("Sent \"DT;\" %s", path.c_str());
    trace("sent %s---------------------------------------------\n", path.c_str());
    // The buffer is zero-filled and read one byte at a time, so the answer stays a terminated
    // string for the log lines.
    char answer[200] = {};
    int got = 0;
    // A silent device costs one 1 s wait before the next one is tried.
    while (got < kIdentityBytes && waitForInput(fd, kIdentityWaitMs) == PortWait::Ready) {
      long n = readAvailable(fd, answer + got, 1);
      if (n < 0) break;
      got += static_cast<int>(n);
      logInfo("Received %d \"%s\" %s", static_cast<int>(n), answer, path.c_str());
    }
    logInfo("Received \"%s\" %s", answer, path.c_str());
    // Fewer than five bytes leave zeros in answer, so they never match.
    if (std::strncmp(answer, kIdentityAnswer, kIdentityBytes) == 0) {
      trace("received DT001; %s---------------------------------------------\n", path.c_str());
      // Take the rest of the answer (its ';') so that the CAT port starts on a message.
      char c = 0;
      // Stops at ';' or at the first 100 ms without a byte.
      while (c != ';' && waitForInput(fd, kIdentityRestMs) == PortWait::Ready && readAvailable(fd, &c, 1) > 0) {
      }
      return fd;
    }
  }
  // Reached when the query could not be written or the answer did not match.
  close(fd);
  logInfo("Cannot connect ZOL using %s", path.c_str());
  return -1;
}

}  // namespace

int VerifyCAT(Works& works) {
  trace("CAT serial search...\n");
  glob_t found{};
  const std::string pattern = plat::hostPath(kCatDevices);
  int fd = -1;
  if (glob(pattern.c_str(), 0, nullptr, &found) != 0 || found.gl_pathc == 0) {
    trace("No CAT serial port found");
  } else {
    // Goes from the last match to the first and stops at the first descriptor: with TAVOCAT0 and
    // TAVOCAT1, TAVOCAT1 is probed first.
    for (size_t i = found.gl_pathc; i-- > 0 && fd < 0;) {
      fd = probeCatDevice(found.gl_pathv[i]);
      if (fd < 0) plat::sleepMs(kNextDevicePauseMs);
      else trace("CAT serial found:  %s---------------------------------------------\n",
                 stationPathOf(found.gl_pathv[i]).c_str());
    }
  }
  globfree(&found);
  if (fd < 0) {
    const SetupRecord& s = *works.setup;
    // The name in the error comes from the setup's CatPort, not from the devices probed.
    const std::string port = portPath(s.CatPort);
    logErr("Unable to open device %s", port.c_str());
    trace("CAT: Unable to open device %s\n", port.c_str());
    return -1;
  }
  works.catFD = fd;
  return 0;
}

void ExitCAT(Works& works) {
  {
    std::lock_guard<std::mutex> lock(catPortMutex);
    // The descriptor is closed only while status_cat is 1; afterwards 0 stands for no descriptor.
    if (status_cat && works.catFD > 0) close(works.catFD);
    works.catFD = 0;
  }
  status_cat = 0;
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
  // Set only after catFD holds the descriptor, so ExitCAT closes it.
  status_cat = 1;

  CatMessageSplitter splitter;
  auto onMessage = [&works](const char* text, size_t length) { forwardMessage(works, text, length); };
  bool failed = false;
  // With 5 ms idle waits, a cleared run flag or EnableCAT ends the loop within about that time.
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
        // Bytes go in one at a time, so a message split over two reads is joined by the splitter's
        // state.
        for (long i = 0; i < n; ++i) splitter.feed(bytes[i], onMessage);
        break;
      }
    }
  }
  if (failed) plat::logErr("CAT port lost");
  // A normal stop also passes through ExitCAT and so records error 20 as well.
  ExitCAT(works);
}

}  // namespace varno
