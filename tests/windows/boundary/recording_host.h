// A host's HostCallbacks and HostDelegate that record every call the
// machine makes on them. Each is a struct whose first word is the address of
// a table of thiscall functions; each slot logs its object, slot number and
// arguments, and returns a value the test chose for it.
#pragma once

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "common/host.h"

namespace host {

enum class Object { kCallbacks, kDelegate };

struct Call {
  Object object;
  int slot;
  const void* self;
  std::vector<Word> args;
  bool operator==(const Call&) const = default;
};

// Slots past the used ones are filled too, so that a call to a wrong slot is
// recorded instead of jumping through garbage.
inline constexpr int kRecordedSlots = 48;

struct RecordingDelegate {
  const TableEntry* table;
  Word machine = 0;  // the machine writes its address here in Initialise
  std::vector<Call>* log;
  std::array<Word, kRecordedSlots> results{};

  template <int Slot, typename... Args>
  Word HOST_THISCALL Record(Args... args) {
    log->push_back({Object::kDelegate, Slot, this, {Word(args)...}});
    return results[Slot];
  }
};

struct RecordingCallbacks {
  const TableEntry* table;
  std::vector<Call>* log;
  RecordingDelegate* delegate = nullptr;  // what slot 16 hands out
  // Seen when slot 29 is called: the extension's delegate word and the
  // delegate's machine word at that moment.
  Word extensionDelegateAtRegister = 0;
  Word delegateMachineAtRegister = 0;

  template <int Slot>
  Word HOST_THISCALL Record() {
    log->push_back({Object::kCallbacks, Slot, this, {}});
    return 0;
  }
  Word HOST_THISCALL CreateDelegate(Word a, Word b) {
    log->push_back({Object::kCallbacks, 16, this, {a, b}});
    return Address(delegate);
  }
  Word HOST_THISCALL RegisterExtension(Word extension) {
    log->push_back({Object::kCallbacks, 29, this, {extension}});
    extensionDelegateAtRegister = WordAt(Pointer(extension), 4);
    delegateMachineAtRegister = delegate ? delegate->machine : 0;
    return 0;
  }
};

namespace detail {
template <int... Slot>
std::array<TableEntry, kRecordedSlots> DelegateTable(std::integer_sequence<int, Slot...>) {
  return {CodeOf(&RecordingDelegate::Record<Slot>)...};
}
template <int... Slot>
std::array<TableEntry, kRecordedSlots> CallbacksTable(std::integer_sequence<int, Slot...>) {
  return {CodeOf(&RecordingCallbacks::Record<Slot>)...};
}
}  // namespace detail

// Delegate slots with the argument counts the machine calls them with.
inline const TableEntry* DelegateTable() {
  static const auto table = [] {
    using D = RecordingDelegate;
    auto t = detail::DelegateTable(std::make_integer_sequence<int, kRecordedSlots>());
    t[0] = CodeOf(&D::Record<0, Word>);
    t[1] = CodeOf(&D::Record<1, Word, Word>);
    t[2] = CodeOf(&D::Record<2, Word>);
    t[3] = CodeOf(&D::Record<3, Word, Word>);
    t[4] = CodeOf(&D::Record<4, Word, Word>);
    t[5] = CodeOf(&D::Record<5, Word, Word, Word>);
    t[6] = CodeOf(&D::Record<6, Word, Word, Word>);
    t[7] = CodeOf(&D::Record<7, Word, Word, Word, Word>);
    t[8] = CodeOf(&D::Record<8, Word>);
    t[9] = CodeOf(&D::Record<9, Word>);
    return t;
  }();
  return table.data();
}

inline const TableEntry* CallbacksTable() {
  static const auto table = [] {
    auto t = detail::CallbacksTable(std::make_integer_sequence<int, kRecordedSlots>());
    t[16] = CodeOf(&RecordingCallbacks::CreateDelegate);
    t[29] = CodeOf(&RecordingCallbacks::RegisterExtension);
    return t;
  }();
  return table.data();
}

// One host's worth of objects for one machine.
struct RecordingHost {
  std::vector<Call> log;
  RecordingDelegate delegate{DelegateTable(), 0, &log, {}};
  RecordingCallbacks callbacks{CallbacksTable(), &log, &delegate};
  HostAudioInfo audioInfo;

  RecordingHost() {
    for (int slot = 0; slot < kRecordedSlots; ++slot)
      delegate.results[slot] = 0xDE1E0000u | Word(slot);
  }
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // Writes the two host addresses into a new machine's head.
  void Wire(void* machine) {
    SetWordAt(machine, machine::kAudioInfo, Address(&audioInfo));
    SetWordAt(machine, machine::kCallbacks, Address(&callbacks));
  }
};

}  // namespace host
