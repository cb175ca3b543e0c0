#pragma once
// The USB receiver of the ZUR family: the worker that opens it, reads its
// calibration offsets, keeps four bulk transfers of I/Q samples in flight and
// turns every Divide-th one into a spectrum line for the remote client.
#include <cstdint>

namespace varno {

struct Works;
namespace plat {
struct UsbBulkTransfer;
}

// The worker (thread thrFFT): runs while the setup flag EnableFFT is '1'.
void ZOLRead(Works& works);
// Completion of one bulk transfer, inside the worker's event handling.
void cb_in(plat::UsbBulkTransfer& transfer);
// Window, FFT and dB line of the first N complex samples (N = 4096, or 2048
// when Enable1600 is '0'); the line goes to the remote client when one is
// connected.
void fftCalc(const float* samples, int count, Works& works);
// The end of the worker: error 5, EnableFFT '0', the remote group marked for
// restart, the device closed.
void ExitZolread(Works& works);

// Where spectrum lines go: the remote client unless a test collects them.
using SpectrumLineSink = void (*)(Works& works, const uint8_t* line, int length);
void setSpectrumLineSink(SpectrumLineSink sink);  // nullptr restores the remote client

}  // namespace varno
