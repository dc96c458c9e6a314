/* Entry points of the libraries the program opens on first use rather than at start-up (see
   lazy_libraries.hpp): between them they bring well over a hundred shared libraries whose
   loading and relocation would otherwise be most of every start's cost.

   Each listed function gets a local entry of the same name that jumps through a pointer. The
   pointer first leads to a resolver that keeps every argument register (varargs and floating-
   point ones included), opens the libraries of the function's group and fills all of that
   group's pointers, then jumps on to the real function. The entries are hidden, so the
   libraries themselves never bind to them. */

        .text

/* Saves the argument registers, fills the pointers of the group whose number is in %r11d,
   restores the registers. Entered with the stack 16-byte aligned (a call from a stub whose own
   entry was a call). */
        .type marvolt_lazy_resolve_keeping_args, @function
        .balign 16
marvolt_lazy_resolve_keeping_args:
        pushq %rdi
        pushq %rsi
        pushq %rdx
        pushq %rcx
        pushq %r8
        pushq %r9
        pushq %rax
        subq $136, %rsp
        movdqu %xmm0, 0(%rsp)
        movdqu %xmm1, 16(%rsp)
        movdqu %xmm2, 32(%rsp)
        movdqu %xmm3, 48(%rsp)
        movdqu %xmm4, 64(%rsp)
        movdqu %xmm5, 80(%rsp)
        movdqu %xmm6, 96(%rsp)
        movdqu %xmm7, 112(%rsp)
        movl %r11d, %edi
        call marvolt_lazy_resolve_group
        movdqu 0(%rsp), %xmm0
        movdqu 16(%rsp), %xmm1
        movdqu 32(%rsp), %xmm2
        movdqu 48(%rsp), %xmm3
        movdqu 64(%rsp), %xmm4
        movdqu 80(%rsp), %xmm5
        movdqu 96(%rsp), %xmm6
        movdqu 112(%rsp), %xmm7
        addq $136, %rsp
        popq %rax
        popq %r9
        popq %r8
        popq %rcx
        popq %rdx
        popq %rsi
        popq %rdi
        ret
        .size marvolt_lazy_resolve_keeping_args, .-marvolt_lazy_resolve_keeping_args
        .hidden marvolt_lazy_resolve_group

/* %r11 is free at a call: it carries no argument and the callee may overwrite it. */
#define MV_LAZY_ENTRY(name, group)                    \
        .text;                                        \
        .globl name;                                  \
        .hidden name;                                 \
        .type name, @function;                        \
        .balign 16;                                   \
name:                                                 \
        jmp *marvolt_lazy_ptr_##name(%rip);           \
        .size name, .-name;                           \
        .type marvolt_lazy_first_##name, @function;   \
marvolt_lazy_first_##name:                            \
        movl $group, %r11d;                           \
        call marvolt_lazy_resolve_keeping_args;       \
        jmp *marvolt_lazy_ptr_##name(%rip);           \
        .data;                                        \
        .balign 8;                                    \
        .globl marvolt_lazy_ptr_##name;               \
        .hidden marvolt_lazy_ptr_##name;              \
marvolt_lazy_ptr_##name:                              \
        .quad marvolt_lazy_first_##name;

/* The groups' numbers are those of platform::LazyLibraries. */
#define MV_LAZY_SYMBOL(name) MV_LAZY_ENTRY(name, 0)
#include "platform/lazy_media.def"
#undef MV_LAZY_SYMBOL
#define MV_LAZY_SYMBOL(name) MV_LAZY_ENTRY(name, 1)
#include "platform/lazy_network.def"
#undef MV_LAZY_SYMBOL
#define MV_LAZY_SYMBOL(name) MV_LAZY_ENTRY(name, 2)
#include "platform/lazy_documents.def"
#undef MV_LAZY_SYMBOL
#define MV_LAZY_SYMBOL(name) MV_LAZY_ENTRY(name, 3)
#include "platform/lazy_desktop.def"
#undef MV_LAZY_SYMBOL
#define MV_LAZY_SYMBOL(name) MV_LAZY_ENTRY(name, 4)
#include "platform/lazy_archives.def"
#undef MV_LAZY_SYMBOL

        .section .note.GNU-stack,"",@progbits
