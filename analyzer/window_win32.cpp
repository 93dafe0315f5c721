// The menu commands and the analyzer window on Win32 USER and GDI.
//
// Lifetime: a window holds its machine's AnalyzerLink as user data. One lock
// guards that address and the links' window counts: the window procedure
// holds it while it reads the machine, and a machine being destroyed (on any
// thread) takes it to clear the address of each of its windows and post them
// WM_CLOSE. A window without a machine paints nothing and closes at its next
// message. A machine with no window open is destroyed without a single
// window function; a library in which no window was ever opened is
// unloaded without one. The window class is registered, and unregistered at
// unload, as this library's own (its instance handle, not the program's), so
// that it cannot meet a class of the same name in another module.
#include <windows.h>

#include <atomic>

#include "analyzer/canvas.h"
#include "analyzer/commands.h"
#include "analyzer/views.h"

// The linker's symbol at the start of this library's image: its instance
// handle, whichever module loaded it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace kelbrin {

namespace {

HINSTANCE OwnInstance() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

constexpr char kClassName[] = "kelbrinanalyzer";
constexpr char kTitle[] = "Kelbrin2";
constexpr int kClientWidth = 1024;
constexpr int kClientHeight = 512;
constexpr UINT_PTR kTimerId = 1;

// Constant-initialised: the library constructs no global object. The lock
// is a word taken by exchange; a waiter yields its time slice, then sleeps.
std::atomic<int32_t> windowLock{0};
// Set once the window class has been registered, by the thread of the
// first window; read at unload.
std::atomic<bool> classRegistered{false};

class LockedWindows {
 public:
  LockedWindows() {
    for (int tries = 0; windowLock.exchange(1, std::memory_order_acquire); ++tries)
      Sleep(tries < 64 ? 0 : 1);
  }
  ~LockedWindows() { windowLock.store(0, std::memory_order_release); }
  LockedWindows(const LockedWindows&) = delete;
  LockedWindows& operator=(const LockedWindows&) = delete;
};

AnalyzerLink* LinkOf(HWND hwnd) {
  return reinterpret_cast<AnalyzerLink*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

// The device context of a window as a Canvas. Every pen is created just
// before its line and selected; the pen it displaces is deleted at once, so
// the last pen of a paint stays selected until the next paint's first
// selection (the class has CS_OWNDC).
class DcCanvas final : public Canvas {
 public:
  DcCanvas(HDC dc, int width, int height) : dc_(dc), width_(width), height_(height) {}
  void SelectPen(Colour colour) override {
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    DeleteObject(SelectObject(dc_, pen));
  }
  void MoveTo(int x, int y) override { MoveToEx(dc_, x, y, nullptr); }
  void LineTo(int x, int y) override { ::LineTo(dc_, x, y); }
  void Rectangle(int left, int top, int right, int bottom) override {
    ::Rectangle(dc_, left, top, right, bottom);
  }
  int Width() const override { return width_; }
  int Height() const override { return height_; }

 private:
  HDC dc_;
  int width_;
  int height_;
};

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  {
    LockedWindows lock;
    if (AnalyzerLink* link = LinkOf(hwnd)) {
      DcCanvas canvas(dc, client.right - client.left, client.bottom - client.top);
      PaintAnalyzer(canvas, *link->state);
    }
  }
  EndPaint(hwnd, &ps);
}

void ToggleDisplayBit(HWND hwnd, int32_t bit) {
  LockedWindows lock;
  if (AnalyzerLink* link = LinkOf(hwnd))
    link->state->displayFlags = ToggleBit(link->state->displayFlags, bit);
}

// The pen that the last paint left selected is the window's own; the stock
// pen goes back in and ours is deleted.
void ReleasePen(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  DeleteObject(SelectObject(dc, GetStockObject(BLACK_PEN)));
  ReleaseDC(hwnd, dc);
}

LRESULT CALLBACK AnalyzerWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      auto* link = static_cast<AnalyzerLink*>(create->lpCreateParams);
      {
        LockedWindows lock;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(link));
        ++link->openWindows;
      }
      // A periodic timer at the shortest interval: every tick repaints.
      SetTimer(hwnd, kTimerId, 0, nullptr);
      return 0;
    }
    case WM_TIMER:
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_KEYDOWN:
      switch (wParam) {
        case 0x41:  // A
          ToggleDisplayBit(hwnd, kShowAttackTraces);
          break;
        case 0x52:  // R
          ToggleDisplayBit(hwnd, kShowSustainTraces);
          break;
        case 0x5A:  // Z
          ToggleDisplayBit(hwnd, kShowAllpassTest);
          break;
        default:
          break;
      }
      return 0;
    case WM_DESTROY:
      ReleasePen(hwnd);
      {
        LockedWindows lock;
        if (AnalyzerLink* link = LinkOf(hwnd)) {
          SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
          --link->openWindows;
        }
      }
      return DefWindowProcA(hwnd, message, wParam, lParam);
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

HWND OpenAnalyzerWindow(AnalyzerLink& link) {
  WNDCLASSA wc = {};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = AnalyzerWindowProc;
  wc.hInstance = OwnInstance();
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.lpszClassName = kClassName;
  RegisterClassA(&wc);  // fails harmlessly once the class exists
  classRegistered.store(true, std::memory_order_relaxed);

  constexpr DWORD style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
  RECT outer = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW);
  return CreateWindowExA(WS_EX_PALETTEWINDOW, kClassName, kTitle, WS_VISIBLE | style, CW_USEDEFAULT,
                         CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top, nullptr,
                         nullptr, OwnInstance(), &link);
}

bool IsAnalyzerWindow(HWND hwnd) {
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process != GetCurrentProcessId()) return false;
  char name[sizeof kClassName + 1] = {};
  if (GetClassNameA(hwnd, name, sizeof name) != sizeof kClassName - 1) return false;
  for (size_t i = 0; i < sizeof kClassName; ++i)
    if (name[i] != kClassName[i]) return false;
  return true;
}

BOOL CALLBACK DetachIfOfLink(HWND hwnd, LPARAM link) {
  if (IsAnalyzerWindow(hwnd) && LinkOf(hwnd) == reinterpret_cast<AnalyzerLink*>(link)) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

// See ShutDownAnalyzer. `foreign` counts the windows left to other threads.
BOOL CALLBACK CloseForUnload(HWND hwnd, LPARAM foreign) {
  if (!IsAnalyzerWindow(hwnd)) return TRUE;
  if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) {
    DestroyWindow(hwnd);
    return TRUE;
  }
  SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
  SetClassLongPtrA(hwnd, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
  PostMessageA(hwnd, WM_CLOSE, 0, 0);
  ++*reinterpret_cast<int*>(foreign);
  return TRUE;
}

BOOL CALLBACK CountAnalyzerWindow(HWND hwnd, LPARAM count) {
  if (IsAnalyzerWindow(hwnd)) ++*reinterpret_cast<int*>(count);
  return TRUE;
}

int CountAnalyzerWindows() {
  int count = 0;
  EnumWindows(CountAnalyzerWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

}  // namespace

void RunAnalyzerCommand(AnalyzerLink& link, int32_t command) {
  if (command == kShowAnalyzer)
    OpenAnalyzerWindow(link);
  else if (command == kShowAbout)
    MessageBoxA(nullptr, "ov kelbrin2 v2.00 beta 3\n\n", "About ov kelbrin2", MB_OK);
}

// The windows are found by their class among the process's top-level
// windows, but only when the machine's count says it has some.
void DetachAnalyzerWindows(AnalyzerLink& link) {
  LockedWindows lock;
  if (link.openWindows == 0) return;
  EnumWindows(DetachIfOfLink, reinterpret_cast<LPARAM>(&link));
  link.openWindows = 0;
}

// A window can be destroyed only by its own thread. Those of this thread
// are destroyed now. Those of another thread, among them any on its way out
// (past its WM_DESTROY, not yet gone), get the default window procedure, so
// that nothing of this library runs for them after the unload, and are asked
// to close; their thread gets up to five seconds to do so (a window manager
// may take its time to unmap a window) before the class is unregistered,
// which fails while a window of the class remains: it is tried again for
// up to five seconds more. Should a window still be open then, the class
// keeps the default procedure too, for any window made from it later. No
// lock is taken here: a thread that held it may have been ended. Nothing
// is called when no window was ever opened.
void ShutDownAnalyzer() {
  if (!classRegistered.load(std::memory_order_relaxed)) return;
  int foreign = 0;
  EnumWindows(CloseForUnload, reinterpret_cast<LPARAM>(&foreign));
  for (int wait = 0; foreign && wait < 500 && CountAnalyzerWindows() > 0; ++wait) Sleep(10);
  for (int wait = 0; !UnregisterClassA(kClassName, OwnInstance()) &&
                     GetLastError() == ERROR_CLASS_HAS_WINDOWS && wait < 500;
       ++wait)
    Sleep(10);
}

}  // namespace kelbrin
