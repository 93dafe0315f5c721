// This thread's messages and this process's windows, as the window tests
// see them: pumping for a bounded time, waiting for a condition with a
// patience, and finding top-level windows by class.
#pragma once

#include <windows.h>

#include <vector>

namespace host {

// Dispatches this thread's messages for about the given time. A window's
// timer comes due again every 10 ms, and on a loaded machine a paint can take
// longer, so the queue need never run dry: the time is checked after every
// message, not only once the queue is empty.
void Pump(DWORD milliseconds);

// How long a test waits for something that takes milliseconds on an idle
// machine: generous, for a loaded one with two cores.
inline constexpr DWORD kPatienceMs = 20000;

namespace detail {
// Runs step() until done() holds or the patience runs out; returns whether
// it holds.
template <typename Done, typename Step>
bool Patiently(Done done, Step step) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start >= kPatienceMs) return false;
    step();
  }
  return true;
}
}  // namespace detail

// Pumps this thread's messages until done() holds or the patience runs out;
// returns whether it holds.
template <typename Done>
bool PumpUntil(Done done) {
  return detail::Patiently(done, [] { Pump(5); });
}

// Waits, without pumping this thread's messages, until done() holds or the
// patience runs out; returns whether it holds.
template <typename Done>
bool WaitFor(Done done) {
  return detail::Patiently(done, [] { Sleep(5); });
}

// Top-level windows of this process with the given class and, unless
// `title` is null, the given title; other test programs may have windows of
// the same class on the same display. The title is asked only of windows of
// this process and class.
std::vector<HWND> OwnWindows(const char* className, const char* title = nullptr);

}  // namespace host
