#include "boundary/raw_host.h"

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

