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

# A send: receiver in \rec, selector in \sel; \stret for the hidden-result forms.
.macro ZR_SEND name, rec, sel, stret
ZR_BEGIN \name
  testq \rec, \rec
  je 3f
  movq (\rec), %r10
  ZR_PROBE \sel, 4f
  jmpq *8(%r11)
3:
  ZR_NIL_OR_STRET \stret
4:
  movq (\rec), %r10
  ZR_SLOW \sel
  jmpq *%r11
ZR_END \name
.endm

# A super send: the objc_super record in \rec (receiver, class), selector in \sel. The
# lookup starts at the record's class, or with \two at that class's superclass.
.macro ZR_SUPER name, rec, sel, stret, two
ZR_BEGIN \name
  cmpq $0, (\rec)
  je 3f
  movq 8(\rec), %r10
  testq %r10, %r10
  je 4f
.if \two
  movq 8(%r10), %r10
  testq %r10, %r10
  je 4f
.endif
  ZR_PROBE \sel, 4f
  movq (\rec), \rec
  jmpq *8(%r11)
3:
  ZR_NIL_OR_STRET \stret
4:
  movq 8(\rec), %r10
.if \two
  testq %r10, %r10
  je 5f
  movq 8(%r10), %r10
5:
.endif
  ZR_SLOW \sel
  movq (\rec), \rec
  jmpq *%r11
ZR_END \name
.endm

# A nil receiver: zeros, or for the _stret forms the result memory left alone.
.macro ZR_NIL_OR_STRET stret
.if \stret
  movq %rdi, %rax
  ret
.else
  ZR_NIL
.endif
.endm

ZR_SEND objc_msgSend, %rdi, %rsi, 0                  # id objc_msgSend(id self, SEL op, ...)
ZR_SEND objc_msgSend_stret, %rsi, %rdx, 1            # void objc_msgSend_stret(void* result, id self, SEL op, ...)
ZR_SUPER objc_msgSendSuper, %rdi, %rsi, 0, 0         # id objc_msgSendSuper(struct objc_super*, SEL, ...)
ZR_SUPER objc_msgSendSuper2, %rdi, %rsi, 0, 1        # id objc_msgSendSuper2(struct objc_super*, SEL, ...)
ZR_SUPER objc_msgSendSuper_stret, %rsi, %rdx, 1, 0   # void objc_msgSendSuper_stret(void* result, struct objc_super*, SEL, ...)
ZR_SUPER objc_msgSendSuper2_stret, %rsi, %rdx, 1, 1  # void objc_msgSendSuper2_stret(void* result, struct objc_super*, SEL, ...)

.purgem ZR_PROBE
.purgem ZR_SLOW
.purgem ZR_BEGIN
.purgem ZR_END
.purgem ZR_NIL
.purgem ZR_NIL_OR_STRET
.purgem ZR_SEND
.purgem ZR_SUPER
)");
