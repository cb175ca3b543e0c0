#pragma once
// Worker thread handles: one slot per worker kind. A slot of one worker never
// runs two of its kind at once: a start while the last one still runs is kept
// and runs on the same thread once that one ended (a serial port then has one
// reader, whatever the order in which its flag went off and on again). A pool
// slot keeps every thread it created, so that each is still joined; a thread
// that could not be created is never joined.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace varno {

class WorkerSlot {
 public:
  enum class Holds { OneWorker, Pool };
  explicit WorkerSlot(const char* name, Holds holds = Holds::OneWorker) : name_(name), holds_(holds) {}
  ~WorkerSlot();
  WorkerSlot(const WorkerSlot&) = delete;
  WorkerSlot& operator=(const WorkerSlot&) = delete;

  // Runs body on a thread named after the kind; false (logged) when it could
  // not be created. A slot of one worker whose worker still runs keeps body
  // (a later start replaces a kept one) and runs it when that worker ends.
  bool start(std::function<void()> body);
  // Joins every thread of this kind (and what they still had to run); true
  // when there was one to join.
  bool join();
  // Number of threads of this kind that are still running.
  int running() const;
  const char* name() const { return name_; }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapFinished();  // caller holds mutex_
  // The thread: body, then each start kept meanwhile.
  void work(std::function<void()> body, const std::shared_ptr<std::atomic<bool>>& done);

  const char* name_;
  const Holds holds_;
  mutable std::mutex mutex_;
  std::vector<Entry> threads_;
  std::function<void()> next_;  // a start kept while the slot's worker runs
};

extern WorkerSlot thrGPIO, thrLin, thInit, thDebug, thAggFw, thrKey, thrWsock, thrSer, thrScrivi, thrLeggi,
    thrCat, thrFFT, thrCatSer, thrTime, thrControl, thrWeb;
// Site programs asked for from a key or by the peer, run apart from the key
// dispatch: the user-interface installer, the remote support shell, the
// network restart.
extern WorkerSlot thrUiInstaller, thrSupportShell, thrLanRestart;

}  // namespace varno
