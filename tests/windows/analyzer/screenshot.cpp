// Opens the analyzer through the DLL's slots, plays two bars of a drum
// pattern through the machine as a host would (blocks of 256 frames, the
// window painting as it goes), and writes the window's client area as a
// 24-bit BMP: analyzer_screenshot <file.bmp>.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "analyzer/client_capture.h"
#include "common/host.h"
#include "common/messages.h"

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 44100.0;

// Kick on every beat, snare on 2 and 4, closed hi-hat on the eighths, 120 BPM.
float DrumSample(int64_t n, uint32_t& noise) {
  const double beat = kRate / 2.0;
  const double t = std::fmod(double(n), beat) / kRate;
  const int64_t index = int64_t(double(n) / beat);
  const double te = std::fmod(double(n), beat / 2.0) / kRate;
  noise = noise * 1664525u + 1013904223u;
  const double white = double(int32_t(noise)) / 2147483648.0;
  const double kickPitch = 50.0 + 90.0 * std::exp(-t * 30.0);
  double v = 0.8 * std::sin(2 * 3.14159265358979 * kickPitch * t) * std::exp(-t * 9.0);
  if (index % 2 == 1)
    v += 0.5 * white * std::exp(-t * 18.0) +
         0.3 * std::sin(2 * 3.14159265358979 * 190.0 * t) * std::exp(-t * 25.0);
  v += 0.08 * white * std::exp(-te * 120.0);
  return static_cast<float>(24000.0 * v);
}

BOOL CALLBACK FirstWindow(HWND hwnd, LPARAM found) {
  *reinterpret_cast<HWND*>(found) = hwnd;
  return FALSE;
}

bool WriteBmp(HWND hwnd, const char* path) {
  return WithClientBits(hwnd, 24, false, [&](const BITMAPINFOHEADER& header, const void* bits) {
    const DWORD stride = DWORD((header.biWidth * 3 + 3) & ~3);
    const int h = header.biHeight;
    BITMAPFILEHEADER fh = {};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof header;
    fh.bfSize = fh.bfOffBits + stride * DWORD(h);
    FILE* f = std::fopen(path, "wb");
    bool ok = f != nullptr;
    if (f) {
      ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&header, sizeof header, 1, f) == 1 &&
           std::fwrite(bits, stride, size_t(h), f) == size_t(h);
      ok = std::fclose(f) == 0 && ok;
    }
    return ok;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: analyzer_screenshot <file.bmp>\n");
    return 2;
  }
  host::Library dll;
  if (!dll.Load()) return 1;
  host::RawMachine machine(dll.createMachine());
  // The parameter defaults, as a host sends them on the first tick.
  const uint8_t defaults[host::kParameterCount] = {64, 0, 64, 64, 1, 52, 29, 108, 76, 85, 88, 36};
  for (int i = 0; i < host::kParameterCount; ++i) machine.GlobalValues()[i] = defaults[i];
  machine.ApplyParameters();
  machine.RunCommand(0);
  HWND hwnd = nullptr;  // the one window of this thread
  EnumThreadWindows(GetCurrentThreadId(), FirstWindow, reinterpret_cast<LPARAM>(&hwnd));
  if (!hwnd) return 1;
  std::vector<float> block(2 * kBlock);
  uint32_t noise = 12345;
  int64_t n = 0;
  // 1024 + 200 columns: a full pass and the cursor a little way into the next.
  for (int b = 0; b < (1024 + 200) * 128 / kBlock; ++b) {
    for (int i = 0; i < kBlock; ++i, ++n) {
      const float s = DrumSample(n, noise);
      block[2 * i] = s;
      block[2 * i + 1] = 0.9f * s;
    }
    machine.ProcessStereo(block.data(), kBlock, 3);
    if (b % 4 == 0) RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    host::Pump(1);
  }
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  const bool ok = WriteBmp(hwnd, argv[1]);
  machine.Destroy();
  dll.Unload();
  return ok ? 0 : 1;
}
