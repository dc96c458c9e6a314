/* The window module's file, carried inside the program. */
        .section .rodata
        .balign 64
        .globl marvolt_window_module
        .globl marvolt_window_module_end
marvolt_window_module:
        .incbin MARVOLT_WINDOW_MODULE_PATH
marvolt_window_module_end:
        .section .note.GNU-stack,"",@progbits
