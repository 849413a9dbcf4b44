; SPDX-License-Identifier: GPL-3.0-or-later
; fontdump.asm - writes the BIOS's ROM fonts, as INT 10h AX=1130h gives them, to
; FONTS.OUT (nasm -f bin): 8x8 codes 0-127 (BH=3) and 128-255 (BH=4), 8x14 (BH=2)
; and 8x16 (BH=6), 256 glyphs each, one byte per row.
org 100h
start:
    mov ah, 3Ch
    xor cx, cx
    mov dx, name
    int 21h
    jc .fail
    mov [handle], ax
    mov si, table
.next:
    mov bh, [si]
    test bh, bh
    jz .done
    push si
    mov ax, 1130h
    int 10h              ; ES:BP = the font
    pop si
    mov cx, [si+1]
    mov bx, [handle]
    mov dx, bp
    push ds
    push es
    pop ds
    mov ah, 40h
    int 21h
    pop ds
    jc .fail
    add si, 3
    jmp .next
.done:
    mov bx, [handle]
    mov ah, 3Eh
    int 21h
    mov ax, 4C00h
    int 21h
.fail:
    mov ax, 4C01h
    int 21h
name: db "FONTS.OUT", 0
handle: dw 0
table:
    db 3
    dw 128*8
    db 4
    dw 128*8
    db 2
    dw 256*14
    db 6
    dw 256*16
    db 0
