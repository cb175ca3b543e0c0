#pragma once
// Worker thread handles: one slot per worker kind. A slot keeps every thread
// of its kind that was created, so that a worker restarted at run time is
// still joined; a thread that could not be created is never joined.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace varno {

class WorkerSlot {
 public:
  explicit WorkerSlot(const char* name) : name_(name) {}
  ~WorkerSlot();
  WorkerSlot(const WorkerSlot&) = delete;
  WorkerSlot& operator=(const WorkerSlot&) = delete;

  // Creates a thread named after the kind running body; false (logged) when it
  // could not be created.
  bool start(std::function<void()> body);
  // Joins every thread of this kind; true when there was one to join.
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

  const char* name_;
  mutable std::mutex mutex_;
  std::vector<Entry> threads_;
};

extern WorkerSlot thrGPIO, thrLin, thInit, thDebug, thAggFw, thrKey, thrWsock, thrSer, thrScrivi, thrLeggi,
    thrCat, thrFFT, thrCatSer, thrTime, thrControl, thrWeb;

}  // namespace varno
