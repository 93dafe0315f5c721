/*
 * Pumps the calling thread's message queue for a bounded time, and finds windows by letting
 * EnumWindows hand each top-level one to a callback, which filters it and appends matches to a
 * Search on the caller's stack.
 */
#include "common/messages.h"

#include <cstring>

namespace host {

void Pump(DWORD milliseconds) {
  // Elapsed time is an unsigned difference, so it stays right when the tick count wraps to zero.
  const DWORD start = GetTickCount();
  do {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      if (GetTickCount() - start >= milliseconds) return;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
  } while (GetTickCount() - start < milliseconds);
}

namespace {

struct Search {
  const char* className;
  const char* title;
  std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  // TRUE goes on to the next window; FALSE would end the enumeration.
  if (process != GetCurrentProcessId()) return TRUE;
  char name[64] = {};
  if (!GetClassNameA(hwnd, name, sizeof name) || std::strcmp(name, search->className) != 0)
    return TRUE;
  if (search->title) {
    char title[64] = {};
    GetWindowTextA(hwnd, title, sizeof title);
    if (std::strcmp(title, search->title) != 0) return TRUE;
  }
  search->found.push_back(hwnd);
  return TRUE;
}

}  // namespace

std::vector<HWND> OwnWindows(const char* className, const char* title) {
  Search search{className, title, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace host
