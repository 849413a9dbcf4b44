; SPDX-License-Identifier: GPL-3.0-or-later
; refresh.asm - what DOSBox shows and sounds, refresh by refresh (nasm -f bin).
; In mode 13h, after every vertical retrace start it draws
;   rows 0-9:    the number of retraces since the mode set, 16 bars of 20 pixels, bit 15 first
;                (white 15 = 1, black 0 = 0)
;   rows 10-19:  the low word of the BIOS tick count, the same way
;   rows 40-59:  colours 16..207, one a column; DAC 16..79 red 0..63, 80..143 green, 144..207 blue
;   rows 60-199: colour 15
; and at retrace n (n counted from the mode set):
;   n = 80, 100, 120, ...: the speaker at 440 Hz and 660 Hz in turn (divisors 2711, 1807),
;                          switched on at 80 and never off until the key
;   300 <= n < 340:        the display blanked (sequencer 1, bit 5)
;   400 <= n < 420:        DAC colour 15 red from the 100th row on (counted by the display
;                          enable bit of 3DAh), white again at the next retrace
; A key ends it: speaker off, text mode, exit code 0.
org 100h
start:
    mov ax, 13h
    int 10h
    push 0A000h
    pop es
    mov dx, 3C8h
    mov al, 16
    out dx, al
    inc dx
    xor bx, bx
.ramp:
    mov al, bl
    and al, 63
    mov cl, bl
    shr cl, 6
    mov ah, al
    xor al, al
    cmp cl, 0
    jne .notred
    mov al, ah
.notred:
    out dx, al
    xor al, al
    cmp cl, 1
    jne .notgreen
    mov al, ah
.notgreen:
    out dx, al
    xor al, al
    cmp cl, 2
    jne .notblue
    mov al, ah
.notblue:
    out dx, al
    inc bx
    cmp bx, 192
    jb .ramp
    mov di, 40*320
    mov bx, 20
.rows:
    mov al, 16
    mov cx, 192
.cols:
    stosb
    inc al
    loop .cols
    add di, 320-192
    dec bx
    jnz .rows
    mov di, 60*320
    mov al, 15
    mov cx, 140*320
    rep stosb
    xor bp, bp
.frame:
    mov dx, bp
    xor di, di
    call bars
    push ds
    push 40h
    pop ds
    mov dx, [6Ch]
    pop ds
    mov di, 10*320
    call bars
    ; the tone
    cmp bp, 80
    jb .notone
    mov ax, bp
    xor dx, dx
    mov cx, 20
    div cx
    test dx, dx
    jnz .notone
    mov bx, 2711
    test al, 1
    jz .low
    mov bx, 1807
.low:
    mov al, 0B6h
    out 43h, al
    mov al, bl
    out 42h, al
    mov al, bh
    out 42h, al
    in al, 61h
    or al, 3
    out 61h, al
.notone:
    ; blanking
    mov bl, 0
    cmp bp, 300
    jb .blank
    cmp bp, 340
    jae .blank
    mov bl, 20h
.blank:
    mov dx, 3C4h
    mov al, 1
    out dx, al
    inc dx
    in al, dx
    and al, 0DFh
    or al, bl
    out dx, al
    ; colour 15 white, or red from row 100 on
    mov dx, 3C8h
    mov al, 15
    out dx, al
    inc dx
    mov al, 63
    out dx, al
    out dx, al
    out dx, al
    cmp bp, 400
    jb .wait
    cmp bp, 420
    jae .wait
    mov dx, 3DAh
.endretrace:
    in al, dx
    test al, 8
    jnz .endretrace
    mov cx, 200          ; 200 display lines: 100 rows of the 256-colour mode
.line:
.on: in al, dx
    test al, 1
    jnz .on
.off: in al, dx
    test al, 1
    jz .off
    loop .line
    mov dx, 3C8h
    mov al, 15
    out dx, al
    inc dx
    mov al, 63
    out dx, al
    xor al, al
    out dx, al
    out dx, al
.wait:
    mov dx, 3DAh
.w1: in al, dx
    test al, 8
    jnz .w1
.w2: in al, dx
    test al, 8
    jz .w2
    inc bp
    mov ah, 1
    int 16h
    jz .frame
    xor ah, ah
    int 16h
    in al, 61h
    and al, 0FCh
    out 61h, al
    mov ax, 3
    int 10h
    mov ax, 4C00h
    int 21h

; dx = value, es:di = first byte: 16 bars of 20 pixels, 10 rows, bit 15 first
bars:
    mov cx, 16
.bar:
    mov al, 0
    shl dx, 1
    jnc .zero
    mov al, 15
.zero:
    push cx
    push di
    mov bx, 10
.barrow:
    mov cx, 20
    rep stosb
    add di, 300
    dec bx
    jnz .barrow
    pop di
    pop cx
    add di, 20
    loop .bar
    ret
