; SPDX-License-Identifier: GPL-3.0-or-later
; copyspeed.asm - how many bytes of video memory a copy started at the beginning
; of the vertical retrace can write before the retrace ends (nasm -f bin).
; At refresh n it copies 32 * ((n mod 64) + 1) bytes to A000h (rep movsb, to row
; 100 on), then reads 3DAh: bit 3 still set means the copy ended inside the
; retrace. The answers for the 64 lengths stand as 64 bars of 5 pixels on rows
; 0-9 (white: inside). A key ends it.
org 100h
start:
    mov ax, 13h
    int 10h
    push 0A000h
    pop es
    xor bp, bp
.frame:
    mov dx, 3DAh
.w1: in al, dx
    test al, 8
    jnz .w1
.w2: in al, dx
    test al, 8
    jz .w2
    mov cx, bp
    and cx, 63
    inc cx
    shl cx, 5
    xor si, si
    mov di, 320*100
    rep movsb
    in al, dx
    mov bx, bp
    and bx, 63
    and al, 8
    mov [results+bx], al
    ; the bars
    xor di, di
    xor bx, bx
.bar:
    mov al, 0
    cmp byte [results+bx], 0
    je .dark
    mov al, 15
.dark:
    push di
    mov cx, 10
.row:
    push cx
    mov cx, 5
    rep stosb
    add di, 315
    pop cx
    loop .row
    pop di
    add di, 5
    inc bx
    cmp bx, 64
    jb .bar
    inc bp
    mov ah, 1
    int 16h
    jz .frame
    xor ah, ah
    int 16h
    mov ax, 3
    int 10h
    mov ax, 4C00h
    int 21h
results: times 64 db 0
