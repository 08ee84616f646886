// The message-send entry points (x86-64 System V). Each finds the method for
// (class, selector) in the class's cache and jumps to it with every argument register
// and the stack as the caller left them, so any argument or result shape reaches the
// method. Only r10 and r11 (scratch between calls) are used on the way.
//
// Cache layout (see internal.hpp): word 0 the index mask, then from byte 16 pairs of
// (selector, implementation); a selector's probe starts at ((sel >> 4) & mask) and
// walks forward to its entry or to an empty selector, which the table always has.
// A miss saves the argument registers (rdi..r9, rax with the vector-register count of
// variadic calls, xmm0..xmm7) in a 16-byte aligned frame, asks zr_objc_lookup (which
// fills the cache, or ends the process for an unknown selector), restores and jumps.
#include "standin/objc/internal.hpp"

static_assert(offsetof(objc_class, cache) == 16, "the send entry points read the cache at byte 16");
static_assert(offsetof(objc_class, superclass) == 8, "the super sends read the superclass at byte 8");
static_assert(sizeof(objc::internal::Cache) == 16 && sizeof(objc::internal::Bucket) == 16,
              "the send entry points walk 16-byte buckets after a 16-byte header");

asm(R"(
.text

# Probe the cache of the class in r10 for the selector in \sel. Falls through with the
# entry in r11 on a hit; jumps to \miss otherwise. Leaves r10 clobbered.
.macro ZR_PROBE sel, miss
  movq 16(%r10), %r11
  movq \sel, %r10
  shrq $4, %r10
  andq (%r11), %r10
  shlq $4, %r10
  leaq 16(%r11,%r10), %r11
1:
  movq (%r11), %r10
  cmpq %r10, \sel
  je 2f
  testq %r10, %r10
  je \miss
  addq $16, %r11
  jmp 1b
2:
.endm

# Looks up (class in r10, selector in \sel) through the C++ lookup with every argument
# register kept; leaves the implementation in r11.
.macro ZR_SLOW sel
  pushq %rbp
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %rbp, 0
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  subq $192, %rsp
  movq %rdi, 0(%rsp)
  movq %rsi, 8(%rsp)
  movq %rdx, 16(%rsp)
  movq %rcx, 24(%rsp)
  movq %r8, 32(%rsp)
  movq %r9, 40(%rsp)
  movq %rax, 48(%rsp)
  movdqa %xmm0, 64(%rsp)
  movdqa %xmm1, 80(%rsp)
  movdqa %xmm2, 96(%rsp)
  movdqa %xmm3, 112(%rsp)
  movdqa %xmm4, 128(%rsp)
  movdqa %xmm5, 144(%rsp)
  movdqa %xmm6, 160(%rsp)
  movdqa %xmm7, 176(%rsp)
  movq \sel, %rsi
  movq %r10, %rdi
  call zr_objc_lookup
  movq %rax, %r11
  movq 0(%rsp), %rdi
  movq 8(%rsp), %rsi
  movq 16(%rsp), %rdx
  movq 24(%rsp), %rcx
  movq 32(%rsp), %r8
  movq 40(%rsp), %r9
  movq 48(%rsp), %rax
  movdqa 64(%rsp), %xmm0
  movdqa 80(%rsp), %xmm1
  movdqa 96(%rsp), %xmm2
  movdqa 112(%rsp), %xmm3
  movdqa 128(%rsp), %xmm4
  movdqa 144(%rsp), %xmm5
  movdqa 160(%rsp), %xmm6
  movdqa 176(%rsp), %xmm7
  movq %rbp, %rsp
  popq %rbp
  .cfi_def_cfa %rsp, 8
  .cfi_restore %rbp
.endm

.macro ZR_BEGIN name
  .p2align 4
  .globl \name
  .type \name, @function
\name:
  .cfi_startproc
  endbr64
.endm

.macro ZR_END name
  .cfi_endproc
  .size \name, .-\name
.endm

# A nil receiver: zero in rax, rdx, xmm0 and xmm1.
.macro ZR_NIL
  xorl %eax, %eax
  xorl %edx, %edx
  pxor %xmm0, %xmm0
  pxor %xmm1, %xmm1
  ret
.endm

# id objc_msgSend(id self, SEL op, ...)
ZR_BEGIN objc_msgSend
  testq %rdi, %rdi
  je 3f
  movq (%rdi), %r10
  ZR_PROBE %rsi, 4f
  jmpq *8(%r11)
3:
  ZR_NIL
4:
  movq (%rdi), %r10
  ZR_SLOW %rsi
  jmpq *%r11
ZR_END objc_msgSend

# void objc_msgSend_stret(void* result, id self, SEL op, ...)
ZR_BEGIN objc_msgSend_stret
  testq %rsi, %rsi
  je 3f
  movq (%rsi), %r10
  ZR_PROBE %rdx, 4f
  jmpq *8(%r11)
3:
  movq %rdi, %rax
  ret
4:
  movq (%rsi), %r10
  ZR_SLOW %rdx
  jmpq *%r11
ZR_END objc_msgSend_stret

# id objc_msgSendSuper(struct objc_super* super, SEL op, ...): lookup from super_class.
ZR_BEGIN objc_msgSendSuper
  cmpq $0, (%rdi)
  je 3f
  movq 8(%rdi), %r10
  testq %r10, %r10
  je 4f
  ZR_PROBE %rsi, 4f
  movq (%rdi), %rdi
  jmpq *8(%r11)
3:
  ZR_NIL
4:
  movq 8(%rdi), %r10
  ZR_SLOW %rsi
  movq (%rdi), %rdi
  jmpq *%r11
ZR_END objc_msgSendSuper

# id objc_msgSendSuper2(struct objc_super* super, SEL op, ...): lookup from the
# superclass of super_class (the class whose method is running).
ZR_BEGIN objc_msgSendSuper2
  cmpq $0, (%rdi)
  je 3f
  movq 8(%rdi), %r10
  testq %r10, %r10
  je 4f
  movq 8(%r10), %r10
  testq %r10, %r10
  je 4f
  ZR_PROBE %rsi, 4f
  movq (%rdi), %rdi
  jmpq *8(%r11)
3:
  ZR_NIL
4:
  movq 8(%rdi), %r10
  testq %r10, %r10
  je 5f
  movq 8(%r10), %r10
5:
  ZR_SLOW %rsi
  movq (%rdi), %rdi
  jmpq *%r11
ZR_END objc_msgSendSuper2

# void objc_msgSendSuper_stret(void* result, struct objc_super* super, SEL op, ...)
ZR_BEGIN objc_msgSendSuper_stret
  cmpq $0, (%rsi)
  je 3f
  movq 8(%rsi), %r10
  testq %r10, %r10
  je 4f
  ZR_PROBE %rdx, 4f
  movq (%rsi), %rsi
  jmpq *8(%r11)
3:
  movq %rdi, %rax
  ret
4:
  movq 8(%rsi), %r10
  ZR_SLOW %rdx
  movq (%rsi), %rsi
  jmpq *%r11
ZR_END objc_msgSendSuper_stret

# void objc_msgSendSuper2_stret(void* result, struct objc_super* super, SEL op, ...)
ZR_BEGIN objc_msgSendSuper2_stret
  cmpq $0, (%rsi)
  je 3f
  movq 8(%rsi), %r10
  testq %r10, %r10
  je 4f
  movq 8(%r10), %r10
  testq %r10, %r10
  je 4f
  ZR_PROBE %rdx, 4f
  movq (%rsi), %rsi
  jmpq *8(%r11)
3:
  movq %rdi, %rax
  ret
4:
  movq 8(%rsi), %r10
  testq %r10, %r10
  je 5f
  movq 8(%r10), %r10
5:
  ZR_SLOW %rdx
  movq (%rsi), %rsi
  jmpq *%r11
ZR_END objc_msgSendSuper2_stret

.purgem ZR_PROBE
.purgem ZR_SLOW
.purgem ZR_BEGIN
.purgem ZR_END
.purgem ZR_NIL
)");
