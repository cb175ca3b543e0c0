#pragma once
// The WebSocket server and client of the remote pair.
// The frame senders are declared with the frames.
#include "platform/shell.h"
#include "remote/frames.h"

namespace varno {

struct Works;

// The server (setup WebSocket '1'): listens on works.tcpPort and serves one
// peer at a time until the station stops.
void Wsocket(Works& works);
// The client (setup WebSocket '2'): connects to works.serverAddr, and again
// every 2 s whenever the connection breaks, until the station stops.
void Wclient(Works& works);

// Whether remote operation can start: 0 yes; 1 the transceiver's USB device is
// missing (or the USB library failed); 2 its CAT port cannot be opened; 3 no
// audio device.
int Find_Remote_Settings(Works& works);
// Starts the remote support shell on its own worker and returns (the F10 key,
// the menu); a session still open after kSupportShellLimit is ended.
void RemoteConnection(Works& works);
constexpr const char* kSupportShellCommand = "/opt/sshshell";
constexpr plat::ShellLimit kSupportShellLimit{2 * 60 * 60 * 1000};

}  // namespace varno
