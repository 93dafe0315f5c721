// Opens the analyzer through the DLL's slots, plays two bars of a drum
// pattern through the machine as a host would (blocks of 256 frames, the
// window painting as it goes), and writes the window's client area as a
// 24-bit BMP: analyzer_screenshot <file.bmp>.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "raw_machine.h"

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

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

BOOL CALLBACK FirstWindow(HWND hwnd, LPARAM found) {
  *reinterpret_cast<HWND*>(found) = hwnd;
  return FALSE;
}

bool WriteBmp(HWND hwnd, const char* path) {
  RECT r;
  GetClientRect(hwnd, &r);
  const int w = r.right, h = r.bottom;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;  // bottom-up, as a BMP file stores it
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC window = GetDC(hwnd);
  HDC memory = CreateCompatibleDC(window);
  HBITMAP dib = CreateDIBSection(window, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  BitBlt(memory, 0, 0, w, h, window, 0, 0, SRCCOPY);
  GdiFlush();
  const DWORD stride = DWORD((w * 3 + 3) & ~3);
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + stride * DWORD(h);
  FILE* f = std::fopen(path, "wb");
  bool ok = f != nullptr;
  if (f) {
    ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 &&
         std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
         std::fwrite(bits, stride, size_t(h), f) == size_t(h);
    ok = std::fclose(f) == 0 && ok;
  }
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(hwnd, window);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: analyzer_screenshot <file.bmp>\n");
    return 2;
  }
  HMODULE dll = LoadLibraryA("ov kelbrin2.dll");
  if (!dll) return 1;
  RawMachine machine(Export<void* (*)()>(dll, "CreateMachine")());
  // The parameter defaults, as a host sends them on the first tick.
  const uint8_t defaults[kParameterCount] = {64, 0, 64, 64, 1, 52, 29, 108, 76, 85, 88, 36};
  for (int i = 0; i < kParameterCount; ++i) machine.GlobalValues()[i] = defaults[i];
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
    Pump();
  }
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  const bool ok = WriteBmp(hwnd, argv[1]);
  machine.Destroy();
  FreeLibrary(dll);
  return ok ? 0 : 1;
}
