#include "station/workers.h"

#include <pthread.h>

#include <system_error>

#include "platform/log.h"

namespace varno {

WorkerSlot thrGPIO("GPIO"), thrLin("Linear"), thInit("LoadThread"), thDebug("LANInfoThread"),
    thAggFw("AggFWThread"), thrKey("Key"), thrWsock("Wsocket"), thrSer("Serial"), thrScrivi("th_scrivi"),
    thrLeggi("th_leggi"), thrCat("Cat"), thrFFT("FFT"), thrCatSer("CatSerial"), thrTime("Time"),
    thrControl("Control"), thrWeb("WebPanel");
WorkerSlot thrUiInstaller("UiInstaller"), thrSupportShell("SupportShell"), thrLanRestart("LanRestart");

WorkerSlot::~WorkerSlot() {
  // Workers end when the station's run flag drops; nothing may outlive its slot.
  join();
}

bool WorkerSlot::start(std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mutex_);
  reapFinished();
  if (holds_ == Holds::OneWorker && !threads_.empty()) {
    next_ = std::move(body);  // the running worker's thread takes it when that worker ends
    return true;
  }
  try {
    std::thread t([this, body = std::move(body), done]() mutable { work(std::move(body), done); });
    threads_.push_back({std::move(t), done});
    return true;
  } catch (const std::system_error& e) {
    plat::logErr("can't create worker %s: %s", name_, e.what());
    return false;
  }
}

void WorkerSlot::work(std::function<void()> body, const std::shared_ptr<std::atomic<bool>>& done) {
  // Named after its kind, so that top -H and the idle benchmark can tell the workers apart.
  pthread_setname_np(pthread_self(), name_);
  for (;;) {
    body();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!next_) {
      done->store(true);  // under the lock: a start that finds it unset is taken above
      return;
    }
    body = std::move(next_);
    next_ = nullptr;
  }
}

bool WorkerSlot::join() {
  std::vector<Entry> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(threads_);
  }
  for (Entry& e : taken) e.thread.join();
  return !taken.empty();
}

int WorkerSlot::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Entry& e : threads_) n += e.done->load() ? 0 : 1;
  return n;
}

void WorkerSlot::reapFinished() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace varno
