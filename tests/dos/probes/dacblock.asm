; SPDX-License-Identifier: GPL-3.0-or-later
; dacblock.asm - where a block of DAC writes started at the beginning of the
; vertical retrace ends (nasm -f bin). In mode 13h, for n = 1 to 32: wait for
; the retrace to begin, write 96 * n components of the DAC as it stands from
; index 0 on (LODSB, OUT, DEC, JNZ a byte, as the show's colour blocks are
; written; past 768 the index has wrapped round), then count the displayed
; lines that begin before the next retrace (3DAh bit 0 going to 0): the fewer,
; the further into the picture the block ran. Interrupts are off from the wait
; to the count's end. The 32 counts go to DACLINES.OUT as words.
org 100h
start:
    mov ax, 13h
    int 10h
    push ds
    pop es
    mov di, palette
    mov bx, 4
.read:
    mov dx, 3C7h
    xor al, al
    out dx, al
    mov dx, 3C9h
    mov cx, 768
    rep insb
    dec bx
    jnz .read
    xor bp, bp
.frame:
    cli
    mov dx, 3DAh
.w1: in al, dx
    test al, 8
    jnz .w1
.w2: in al, dx
    test al, 8
    jz .w2
    mov dx, 3C8h
    xor al, al
    out dx, al
    inc dx
    mov si, palette
    mov cx, bp
    add cx, 2
    imul cx, cx, 48
.out: lodsb
    out dx, al
    dec cx
    jnz .out
    mov dx, 3DAh
    xor bx, bx
    in al, dx
    and al, 1
    mov ah, al
.count: in al, dx
    test al, 8
    jnz .end
    and al, 1
    cmp al, ah
    je .count
    mov ah, al
    test al, al
    jnz .count
    inc bx
    jmp .count
.end:
    sti
    mov [counts+bp], bx
    add bp, 2
    cmp bp, 64
    jb .frame
    mov ah, 3Ch
    xor cx, cx
    mov dx, name
    int 21h
    jc .fail
    mov bx, ax
    mov ah, 40h
    mov cx, 64
    mov dx, counts
    int 21h
    jc .fail
    mov ah, 3Eh
    int 21h
    mov ax, 3
    int 10h
    mov ax, 4C00h
    int 21h
.fail:
    mov ax, 4C01h
    int 21h
name: db "DACLINES.OUT", 0
counts: times 32 dw 0
palette: times 3072 db 0
