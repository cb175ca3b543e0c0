#pragma once
// The amplifier link and micro reduced to what an automatic tune sees, so the
// tuning searches run step by step without a serial line: each status reply
// measures the tune word the link sent last (through the tuner model or any
// function of the word) and runs the tuning step as the reply decoder does;
// queued commands are taken off the ring as the link would send them.
#include <cstdint>
#include <functional>
#include <vector>

namespace varno {
struct Works;
}

namespace varno::test {

class TuningRig {
 public:
  // swrOfWord: the SWR the transmitter sees with the tuner set by a word.
  TuningRig(Works& works, std::function<double(uint32_t word)> swrOfWord, double carrierW = 10);

  // One exchange of the link while a tune runs: the status reply (a tuning
  // step when tunePhase is 1), or the commands the link sends back to back.
  void exchange();
  // Exchanges until the tune ends; false when it is still running after maxExchanges.
  bool runToEnd(int maxExchanges = 10000);

  // Keys or drops the transceiver's carrier (extTx and the forward power).
  void carrier(bool on);

  int steps() const { return steps_; }          // status replies that ran a tuning step
  int exchanges() const { return exchanges_; }  // every command the link sent, polls included
  const std::vector<int>& commandsSent() const { return commands_; }
  const std::vector<uint32_t>& wordsSent() const { return words_; }
  // The largest L and C steps the station held while it ran.
  int highestL() const { return highestL_; }
  int highestC() const { return highestC_; }

 private:
  void measure();

  Works& w_;
  std::function<double(uint32_t)> swrOfWord_;
  double carrierW_;
  bool carrierOn_ = true;
  int steps_ = 0, exchanges_ = 0, highestL_ = 0, highestC_ = 0;
  std::vector<int> commands_;
  std::vector<uint32_t> words_;
};

}  // namespace varno::test
