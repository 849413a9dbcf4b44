; SPDX-License-Identifier: GPL-3.0-or-later
; romfonts.asm - a resident program that makes INT 10h AX=1130h give other ROM
; fonts (nasm -f bin -i DIR, with DIR/romfonts.bin: 8x8, 8x14 and 8x16, 256
; glyphs each, one byte per row). The BIOS's own answer is kept but for ES:BP,
; which points into these tables for BH = 3 (8x8), 4 (8x8 from code 128), 2
; (8x14) and 6 (8x16).
org 100h
start:
    jmp install
old10: dd 0
int10:
    cmp ax, 1130h
    jne .chain
    cmp bh, 2
    je .mine
    cmp bh, 3
    je .mine
    cmp bh, 4
    je .mine
    cmp bh, 6
    je .mine
.chain:
    jmp far [cs:old10]
.mine:
    push bx
    pushf
    call far [cs:old10]  ; CX and DL as the BIOS gives them
    pop bx
    push cs
    pop es
    mov bp, font8
    cmp bh, 4
    jne .not4
    mov bp, font8 + 128*8
.not4:
    cmp bh, 2
    jne .not2
    mov bp, font14
.not2:
    cmp bh, 6
    jne .not6
    mov bp, font16
.not6:
    iret
font8:  incbin "romfonts.bin", 0, 2048
font14: incbin "romfonts.bin", 2048, 3584
font16: incbin "romfonts.bin", 5632, 4096
resident_end:

install:
    mov ax, 3510h
    int 21h
    mov [old10], bx
    mov [old10+2], es
    mov ax, 2510h
    mov dx, int10
    int 21h
    mov dx, (resident_end - start + 100h + 15) / 16
    mov ax, 3100h
    int 21h
