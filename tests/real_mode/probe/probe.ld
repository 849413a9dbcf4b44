/* SPDX-License-Identifier: GPL-3.0-or-later
 * The accessor probe: one near segment from offset 0, its entry first. */
ENTRY(probe)
SECTIONS {
  . = 0;
  .text : { *(.text.entry) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}
