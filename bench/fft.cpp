// The receiver's spectrum line against FFTW (estimate plans, the same split
// real/imaginary layout, in place) computing the same transform in the same
// run: the transform alone, and the whole line (window, transform, dB bytes,
// decimation) for N = 4096 and 2048. Then the share of one core that the
// worker needs to keep up with the receiver's stream (192 kHz complex, four
// 32 KiB transfers in flight, every transfer transformed).
#include <fftw3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <vector>

#include "main/setup.h"
#include "platform/log.h"
#include "platform/usb.h"
#include "radio/trx_params.h"
#include "sdr/fft.h"
#include "sdr/zolread.h"
#include "sim/usb_receiver.h"
#include "station/works.h"

namespace varno {
namespace {

using Clock = std::chrono::steady_clock;

double microsPerRun(int runs, const std::function<void()>& work) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) work();
  const std::chrono::duration<double, std::micro> took = Clock::now() - start;
  return took.count() / runs;
}

// Best of many short batches of each, taken in turns so that both see the
// same load on a shared machine; microseconds per run.
std::pair<double, double> bestOfPair(int runs, const std::function<void()>& a, const std::function<void()>& b) {
  double bestA = 1e300, bestB = 1e300;
  for (int batch = 0; batch < 40; ++batch) {
    bestA = std::min(bestA, microsPerRun(runs, a));
    bestB = std::min(bestB, microsPerRun(runs, b));
  }
  return {bestA, bestB};
}

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The same line through FFTW: window, transform, dB bytes of the kept bins.
struct FftwLine {
  explicit FftwLine(int n) : n(n), re(fftw_alloc_real(n)), im(fftw_alloc_real(n)), line(spectrumDecimation(n).count) {
    fftw_iodim dim{n, 1, 1};
    plan = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, re, im, re, im, FFTW_ESTIMATE);
  }
  ~FftwLine() {
    fftw_destroy_plan(plan);
    fftw_free(re);
    fftw_free(im);
  }
  void compute(const float* iq, const std::vector<double>& window) {
    for (int i = 0; i < n; ++i) {
      re[i] = iq[2 * i] * window[i];
      im[i] = iq[2 * i + 1] * window[i];
    }
    fftw_execute(plan);
    const SpectrumDecimation keep = spectrumDecimation(n);
    const double scale = 2.0 / n;
    for (int i = 0; i < keep.count; ++i) {
      const int k = (keep.first + 2 * i + n / 2) % n;
      const double xr = re[k] * scale, xi = im[k] * scale;
      const double db = 10 * std::log10(xr * xr + xi * xi);
      line[i] = !(db > -192) ? 0 : db >= 50 ? 242 : static_cast<uint8_t>(static_cast<int>(db) + 192);
    }
  }
  int n;
  double *re, *im;
  fftw_plan plan;
  std::vector<uint8_t> line;
};

void print(const char* name, double value, const char* unit, double ratio, const char* reference) {
  std::printf("%s: %.2f %s  (ratio %.3g vs %s)\n", name, value, unit, ratio, reference);
}

void benchLength(int n) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0, 0.01f);
  std::vector<float> iq(8192);
  for (float& v : iq) v = noise(rng);

  SpectrumFft ours;
  ours.prepare(n);
  FftwLine fftw(n);
  std::vector<double> re(n), im(n);
  auto load = [&](double* r, double* i) {
    for (int k = 0; k < n; ++k) {
      r[k] = iq[2 * k];
      i[k] = iq[2 * k + 1];
    }
  };
  const int runs = 4096 * 20 / n;
  // The transform alone (the reload of the input is in both figures).
  const auto [oursFft, fftwFft] = bestOfPair(
      runs,
      [&] {
        load(re.data(), im.data());
        ours.transform(re.data(), im.data());
      },
      [&] {
        load(fftw.re, fftw.im);
        fftw_execute(fftw.plan);
      });
  // The whole line.
  volatile uint8_t sink = 0;
  const auto [oursLine, fftwLine] = bestOfPair(
      runs, [&] { sink = sink + ours.compute(iq.data())[100]; },
      [&] {
        fftw.compute(iq.data(), ours.window());
        sink = sink + fftw.line[100];
      });
  char name[64];
  std::snprintf(name, sizeof name, "fft_transform_%d", n);
  print(name, oursFft, "us", oursFft / fftwFft, "FFTW estimate plan");
  std::snprintf(name, sizeof name, "fftCalc_line_%d", n);
  print(name, oursLine, "us", oursLine / fftwLine, "the same line through FFTW");
  // Every transfer transformed (Divide 1): one line per 4096 complex samples.
  const double periodUs = 4096 / sim::UsbReceiver::kSampleRate * 1e6;
  std::snprintf(name, sizeof name, "fftCalc_core_share_%d", n);
  print(name, 100 * oursLine / periodUs, "%", oursLine / periodUs, "one transfer's worth of stream (21.33 ms)");
}

// The worker on the simulated receiver delivering as fast as asked, every
// transfer transformed: processor time per transfer against the time the
// receiver takes to fill one (4096 complex samples at 192 kHz), without the
// time the simulated device spends making its samples.
void benchWorker() {
  SetupRecord setup{};
  std::mutex trxMutex;
  TrxParams trx;
  auto works = std::make_unique<Works>();
  works->setup = &setup;
  works->trxMutex = &trxMutex;
  works->trxParams = &trx;
  initSetup(*works);
  setup.EnableFFT = '1';
  setup.EnableFFTData = '1';
  setup.Enable1600 = '1';
  works->divide = 1;
  works->wsConnected = 1;
  setSpectrumLineSink([](Works&, const uint8_t*, int) {});
  plat::setTraceToStderr(false);

  sim::ReceiverOptions options;
  options.paced = false;
  options.tones = {{20000, 0.01}};
  const int transfers = 400;
  sim::UsbReceiver receiver(options);
  receiver.unplugAfter(transfers);
  plat::setUsbHost(&receiver);
  const double cpu0 = cpuSeconds();
  const auto wall0 = Clock::now();
  std::async(std::launch::async, [&] { ZOLRead(*works); }).wait();
  const double cpu = cpuSeconds() - cpu0;
  const std::chrono::duration<double> wall = Clock::now() - wall0;
  plat::setUsbHost(nullptr);
  setSpectrumLineSink(nullptr);

  // The simulated device alone making the same transfers, to take out.
  sim::UsbReceiver device(options);
  std::vector<plat::UsbDeviceIds> bus;
  device.init();
  device.listDevices(bus);
  device.open(bus.size() - 1);
  std::vector<uint8_t> buffer(32768);
  plat::UsbBulkTransfer t;
  t.endpoint = 0x86;
  t.buffer = buffer.data();
  t.length = static_cast<int>(buffer.size());
  const double dev0 = cpuSeconds();
  for (int i = 0; i < transfers; ++i) {
    device.submit(t);
    device.handleEvents(100);
  }
  const double deviceCpu = cpuSeconds() - dev0;

  const double periodUs = 4096 / sim::UsbReceiver::kSampleRate * 1e6;
  const double perTransferUs = (cpu - deviceCpu) * 1e6 / receiver.transfersDelivered();
  print("worker_cpu_per_transfer", perTransferUs, "us", perTransferUs / periodUs,
        "one transfer's worth of stream (21.33 ms)");
  std::printf("worker_core_share: %.2f %%  (%d transfers in %.2f s wall; the simulated device's own %.0f us per "
              "transfer taken out)\n",
              100 * perTransferUs / periodUs, receiver.transfersDelivered(), wall.count(),
              deviceCpu * 1e6 / transfers);
}

}  // namespace
}  // namespace varno

int main() {
  varno::benchLength(4096);
  varno::benchLength(2048);
  varno::benchWorker();
  return 0;
}
