/* SPDX-License-Identifier: GPL-3.0-or-later
 * The near segment of the DOS program, linked at offset 0: the facts that
 * dos_program.cpp reads, code, constants, data; then bss and the stacks,
 * which take no room in the file. Everything stays below 64 KiB. Linked as
 * ELF and then copied out with objcopy -O binary: GNU ld's own binary output
 * lays NOLOAD sections over the ones before them. */
ENTRY(_start)
SECTIONS {
  . = 0;
  .facts : { KEEP(*(.facts)) }
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "no static constructors: nothing runs them")
  . = ALIGN(2);
  .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.*) *(COMMON) . = ALIGN(2); __bss_end = .; }
  .stack (NOLOAD) : { *(.stack) }
  __near_end = .;
  __near_paragraphs = (__near_end + 15) / 16;
  /* Below 64 KiB with room: GCC's -m16 string instructions (rep movs/stos
     for block moves and zeroing) are assembled with 16-bit addressing, SI,
     DI and CX, while the compiler keeps 32-bit pointers; they agree only
     while every near address and every end of a near object stays below
     10000h. */
  ASSERT(__near_end <= 0xFFF0, "code, data, bss and stacks must fit one 64 KiB segment")
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) *(.dtors*) }
}
