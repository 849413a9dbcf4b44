/* SPDX-License-Identifier: GPL-3.0-or-later
 * The DOS program's entry and its timer-tick stub.
 *
 * The program is an MZ .EXE whose load module is the compressed image
 * followed by this near segment (code, data, then bss and stack in the
 * memory DOS adds); dos_program.cpp writes the header from the facts below.
 * At entry CS = SS = the near segment, DS = ES = the PSP.
 */
    .code16

    .section .facts, "a"
    .ascii "RDOS"                 /* what dos_program.cpp looks for */
    .word 1                       /* version of this layout */
    .word _start                  /* IP at entry */
    .word __stack_top             /* SP at entry */
    .word __near_paragraphs       /* paragraphs of the near segment with bss and stack */

    .section .text.start, "ax"
    .globl _start
_start:
    /* Which processor: only 8086 instructions until it is known to be a 386.
     * FLAGS bits 12-15 always read 1 on an 8086/80186, bits 12-14 always 0 on
     * an 80286 in real mode; a 386 lets them change (NT at least, also in V86 mode). */
    pushf
    popw %ax
    movw %ax, %cx
    andw $0x0FFF, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je 9f
    movw %cx, %ax
    orw $0x7000, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    testw $0x7000, %ax
    jz 9f
    pushw %cx                     /* the flags as found */
    popf

    movw %es, %bx                 /* the PSP */
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    cld
    movw $__bss_start, %di        /* DOS does not clear the memory past the file */
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movzwl %sp, %esp              /* compiled code uses ESP: its upper half must be 0 */
    movzwl %bx, %ebx
    pushl %ebx
    calll dosMain                 /* does not return */

9:  pushw %cs                     /* below a 386: say so and exit with code 1 */
    popw %ds
    movw $1f, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C01, %ax
    int $0x21
1:  .ascii "This program needs a 386 or later processor.\r\n$"

    .text
    /* INT 1Ch. It may come inside the BIOS or DOS, on their stack and with
     * their segments: keep every register, switch to a stack of our own in
     * the near segment (compiled code takes SS = DS) and call the handler
     * with interrupts disabled throughout. */
    .globl tickStub
tickStub:
    cli
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    pushal
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ss, %bx
    movl %esp, %ecx
    movw %ax, %ss
    movl $__tick_stack_top, %esp
    pushl %ecx
    pushw %bx
    cld
    calll runTickHandler
    popw %bx
    popl %ecx
    movw %bx, %ss
    movl %ecx, %esp
    popal
    popw %gs
    popw %fs
    popw %es
    popw %ds
    iret

    /* INT 23h (Ctrl+C, Ctrl+Break) while the program runs: ignored, so that DOS
     * never ends the program with the tick handler still installed. DOS puts
     * its own back when the program exits. */
    .globl breakStub
breakStub:
    iret

    .section .stack, "aw", @nobits
    .balign 16
    .skip 1024
__tick_stack_top:
    .skip 6144
    .globl __stack_top
__stack_top:

    .section .note.GNU-stack, "", @progbits
