// A window's client area, copied out of its DC into a DIB section.
#pragma once

#include <windows.h>

// Copies the client area into a DIB section of `bitCount` bits per pixel,
// rows top-down or bottom-up (as a BMP file stores them), and returns what
// use(header, bits) returns; the bits live only during the call.
template <typename Use>
auto WithClientBits(HWND hwnd, WORD bitCount, bool topDown, Use use) {
  RECT r;
  GetClientRect(hwnd, &r);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = r.right;
  bi.bmiHeader.biHeight = topDown ? -r.bottom : r.bottom;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = bitCount;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC window = GetDC(hwnd);
  HDC memory = CreateCompatibleDC(window);
  HBITMAP dib = CreateDIBSection(window, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  BitBlt(memory, 0, 0, r.right, r.bottom, window, 0, 0, SRCCOPY);
  GdiFlush();
  const auto result = use(static_cast<const BITMAPINFOHEADER&>(bi.bmiHeader),
                          static_cast<const void*>(bits));
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(hwnd, window);
  return result;
}
