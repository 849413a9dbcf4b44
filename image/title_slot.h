/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The show's title in the program's version information (FileDescription,
   which Explorer and the task manager show). The program is built with this
   text there, 64 UTF-16 code units long; `retrace pack --win` writes the
   show's title over it, padded with NULs to the same length, so the resource
   keeps its size and layout. Read by windres and by the packer alike. */
#ifndef RETRACE_TITLE_SLOT
#define RETRACE_TITLE_SLOT "{RetraceShowTitle}.............................................."
#define RETRACE_TITLE_SLOT_UNITS 64
#endif
