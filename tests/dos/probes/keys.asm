; SPDX-License-Identifier: GPL-3.0-or-later
; keys.asm - how many keystrokes wait in the BIOS keyboard buffer (nasm -f bin).
; Takes them all (INT 16h functions 01h and 00h), writes the count in decimal
; to standard output and ends with it as the exit code.
org 100h
start:
    xor bx, bx
.next:
    mov ah, 1
    int 16h
    jz .done
    xor ah, ah
    int 16h
    inc bx
    jmp .next
.done:
    mov ax, bx
    mov cx, 10
    xor si, si
.digit:
    xor dx, dx
    div cx
    push dx
    inc si
    test ax, ax
    jnz .digit
.put:
    pop dx
    add dl, '0'
    mov ah, 2
    int 21h
    dec si
    jnz .put
    mov dl, 13
    mov ah, 2
    int 21h
    mov dl, 10
    int 21h
    mov al, bl
    mov ah, 4Ch
    int 21h
