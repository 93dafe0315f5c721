/*
 * Supplies the assembly routine behind CallSlot and the function tables of the minimal host
 * objects. The routine pads the stack before pushing: with 3 arguments and offset 8 it drops an
 * aligned ESP by 12, then pushes 12 bytes, ending 8 off 16. The bytes popped are ESP after the
 * call minus ESP before it.
 */
#include "common/host.h"

#include <array>
#include <utility>

// cdecl: Word RawThiscall(function, object, args, count, popped*, stackOffset)
asm(R"(
  .text
  .globl _RawThiscall
_RawThiscall:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 16(%ebp), %esi
  movl 20(%ebp), %ecx
  # Leave ESP = stackOffset (mod 16) at the call, after the arguments.
  andl $-16, %esp
  leal 0(,%ecx,4), %eax
  negl %eax
  addl 28(%ebp), %eax
  andl $15, %eax
  subl %eax, %esp
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  movl %esp, %edi
  movl 12(%ebp), %ecx
  call *8(%ebp)
  movl %esp, %edx
  subl %edi, %edx
  movl 24(%ebp), %ecx
  movl %edx, (%ecx)
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");


namespace host {

namespace {

// A table of N slots, every one `other` but the `used` ones.
template <size_t N>
std::array<TableEntry, N> Table(TableEntry other,
                                std::initializer_list<std::pair<int, TableEntry>> used) {
  std::array<TableEntry, N> t;
  // Filling comes first, since the array starts indeterminate and the loop writes only the listed
  // slots.
  t.fill(other);
  for (const auto& [slot, entry] : used) t[size_t(slot)] = entry;
  return t;
}

}  // namespace

const TableEntry* MinimalDelegateTable() {
  // Static, because host objects keep the returned address.
  static const auto table =
      Table<10>(CodeOf(&HostDelegate::Other),
                {{0, CodeOf(&HostDelegate::Release)}, {8, CodeOf(&HostDelegate::Attach)}});
  return table.data();
}

const TableEntry* MinimalCallbacksTable() {
  // Slot 29 needs 30 entries; Table does not check indexes.
  static const auto table = Table<30>(CodeOf(&HostCallbacks::Other),
                                      {{16, CodeOf(&HostCallbacks::CreateDelegate)},
                                       {29, CodeOf(&HostCallbacks::RegisterExtension)}});
  return table.data();
}

}  // namespace host
