// The menu commands and the analyzer window on Win32 USER and GDI.
//
// Lifetime: a window holds its machine's address as user data. One lock
// guards that address: the window procedure holds it while it reads the
// machine, and a machine being destroyed (on any thread) takes it to clear
// the address of each of its windows and post them WM_CLOSE. A window
// without a machine paints nothing and closes at its next message.
#include <windows.h>

#include <vector>

#include "analyzer/canvas.h"
#include "analyzer/commands.h"
#include "analyzer/views.h"
#include "machine/machine.h"

namespace kelbrin {

namespace {

constexpr char kClassName[] = "kelbrinanalyzer";
constexpr char kTitle[] = "Kelbrin2";
constexpr int kClientWidth = 1024;
constexpr int kClientHeight = 512;
constexpr UINT_PTR kTimerId = 1;

// Constant-initialised: the library constructs no global object.
SRWLOCK machineLock = SRWLOCK_INIT;

class LockedMachines {
 public:
  LockedMachines() { AcquireSRWLockExclusive(&machineLock); }
  ~LockedMachines() { ReleaseSRWLockExclusive(&machineLock); }
  LockedMachines(const LockedMachines&) = delete;
  LockedMachines& operator=(const LockedMachines&) = delete;
};

ShaperMachine* MachineOf(HWND hwnd) {
  return reinterpret_cast<ShaperMachine*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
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
    LockedMachines lock;
    if (ShaperMachine* machine = MachineOf(hwnd)) {
      DcCanvas canvas(dc, client.right - client.left, client.bottom - client.top);
      PaintAnalyzer(canvas, machine->state);
    }
  }
  EndPaint(hwnd, &ps);
}

void ToggleDisplayBit(HWND hwnd, int32_t bit) {
  LockedMachines lock;
  if (ShaperMachine* machine = MachineOf(hwnd))
    machine->state.displayFlags = ToggleBit(machine->state.displayFlags, bit);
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
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      SetTimer(hwnd, kTimerId, 0, nullptr);
      return 0;
    }
    case WM_TIMER:
      InvalidateRect(hwnd, nullptr, FALSE);
      SetTimer(hwnd, kTimerId, 0, nullptr);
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
      return DefWindowProcA(hwnd, message, wParam, lParam);
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

HWND OpenAnalyzerWindow(ShaperMachine& machine) {
  WNDCLASSA wc = {};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = AnalyzerWindowProc;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.lpszClassName = kClassName;
  RegisterClassA(&wc);  // fails harmlessly once the class exists

  constexpr DWORD style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
  RECT outer = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW);
  return CreateWindowExA(WS_EX_PALETTEWINDOW, kClassName, kTitle, WS_VISIBLE | style, CW_USEDEFAULT,
                         CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top, nullptr,
                         nullptr, nullptr, &machine);
}

bool IsAnalyzerWindow(HWND hwnd) {
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process != GetCurrentProcessId()) return false;
  char name[sizeof kClassName + 1] = {};
  return GetClassNameA(hwnd, name, sizeof name) == sizeof kClassName - 1 &&
         lstrcmpA(name, kClassName) == 0;
}

BOOL CALLBACK CollectAnalyzerWindow(HWND hwnd, LPARAM list) {
  if (IsAnalyzerWindow(hwnd)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
  return TRUE;
}

std::vector<HWND> AnalyzerWindows() {
  std::vector<HWND> windows;
  EnumWindows(CollectAnalyzerWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

}  // namespace

void RunAnalyzerCommand(ShaperMachine& machine, int32_t command) {
  if (command == kShowAnalyzer)
    OpenAnalyzerWindow(machine);
  else if (command == kShowAbout)
    MessageBoxA(nullptr, "ov kelbrin2 v2.00 beta 3\n\n", "About ov kelbrin2", MB_OK);
}

void DetachAnalyzerWindows(ShaperMachine& machine) {
  const std::vector<HWND> windows = AnalyzerWindows();
  LockedMachines lock;
  for (HWND hwnd : windows) {
    if (MachineOf(hwnd) != &machine) continue;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
  }
}

// A window can be destroyed only by its own thread. Those of this thread
// are destroyed now. Those of another thread get the default window
// procedure, so that nothing of this library runs for them after the unload,
// and are asked to close; their thread gets up to five seconds to do so
// (a window manager may take its time to unmap a window) before the class
// is unregistered. Should one still be open then, the class keeps the
// default procedure too, for any window made from it later. No lock is taken
// here: at process exit a thread that held it may have been ended.
void ShutDownAnalyzer() {
  const DWORD self = GetCurrentThreadId();
  bool foreign = false;
  for (HWND hwnd : AnalyzerWindows()) {
    if (GetWindowThreadProcessId(hwnd, nullptr) == self) {
      DestroyWindow(hwnd);
      continue;
    }
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    SetClassLongPtrA(hwnd, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
    foreign = true;
  }
  for (int wait = 0; foreign && wait < 500 && !AnalyzerWindows().empty(); ++wait) Sleep(10);
  UnregisterClassA(kClassName, nullptr);
}

}  // namespace kelbrin
