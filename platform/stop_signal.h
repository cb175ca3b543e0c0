#pragma once
// The signals that ask the station to stop: SIGTERM (the service manager's
// stop) and SIGINT (Ctrl-C). They take the same orderly path as F12: the
// station's wait sees the request, drops the run flag, draws the closing
// screen and joins every worker. A second signal of the same kind ends the
// process at once, so a stop that hangs can still be forced.
namespace varno::plat {

class StopSignals {
 public:
  StopSignals();   // installs the handlers
  ~StopSignals();  // restores the previous ones
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked for a stop since the last call, or 0.
  int take();
  // A descriptor that turns readable when a stop signal arrives (take() empties
  // it), so that the station's wait can sleep on it; -1 when none could be made.
  int fd() const;
};

// "SIGTERM" or "SIGINT", for the log.
const char* stopSignalName(int signal);

}  // namespace varno::plat
