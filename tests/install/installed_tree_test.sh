#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installed tree: `cmake --install BUILD --prefix P` into a temporary
# prefix, then P/bin/retrace, run from elsewhere, renders, makes a video,
# packs a program and a page, and has its manual page and bash completion;
# a retrace copied alone says in one line what it misses and where it looked,
# and one with a damaged companion file what is wrong with it; the guides
# are installed and `new` points at them; and what tools/run.sh builds (the
# play command of the README) is all the install takes.
# Usage: installed_tree_test.sh BUILD_DIR CMAKE
set -u
build=$1
cmake=${2:-cmake}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; exit 1; }
retrace=$prefix/bin/retrace
for f in bin/retrace lib/retrace/libretrace_codecs.so lib/retrace/retrace-player share/man/man1/retrace.1 \
         share/bash-completion/completions/retrace share/doc/retrace/README.md share/doc/retrace/authoring.md \
         share/doc/retrace/guide/first-show.md share/doc/retrace/guide/keys.md share/doc/retrace/guide/dos.md; do
    [ -f "$prefix/$f" ] || fail "the install has no $f"
done
# Nothing of the build tree is reachable from where the program runs.
cd "$scratch" || exit 1

# Plays headless: the installed program's state is the build's.
"$retrace" render --until 3 --state installed.json || fail "render --state"
"$build/retrace" render --until 3 --state built.json
cmp -s installed.json built.json || fail "the installed program's state differs from the build's"
# Renders video (the codec module from lib/retrace).
"$retrace" render --until 1 --video show.mp4 --quiet || fail "render --video"
[ -s show.mp4 ] || fail "no video written"
# Packs a program and a page from a project; new points at the installed guides.
"$retrace" new project >new.log || fail "new"
grep -qF "$prefix/share/doc/retrace/authoring.md tells the rest" new.log || fail "new does not point at the installed guides: $(cat new.log)"
"$retrace" pack project/show.toml --exe show --html show.html 2>pack.log || { cat pack.log; fail "pack --exe --html"; }
[ -x show ] || fail "pack --exe wrote no program"
if grep -q "built without the web player" pack.log; then
    echo "(this build has no web player: --html is not checked)"
else
    grep -q "<canvas" show.html || fail "pack --html wrote no page"
fi
./show render --until 3 --state program.json || fail "the packed program does not render"
"$retrace" render project/show.toml --until 3 --state project.json
cmp -s program.json project.json || fail "the packed program's state differs from its project's"

# The Windows program, where the build has one, comes from lib/retrace.
"$retrace" pack project/show.toml --win SHOW.EXE 2>packwin.log
if grep -q "built without the Windows program" packwin.log; then
    echo "(this build has no Windows program: --win is not checked)"
else
    [ -f "$prefix/lib/retrace/retrace-player.exe" ] || fail "the install has no lib/retrace/retrace-player.exe"
    [ -f SHOW.EXE ] || { cat packwin.log; fail "pack --win wrote no program"; }
    "$retrace" check SHOW.EXE >/dev/null || fail "check finds no show in the Windows program"
fi

# The manual page has every command; completion offers commands and options.
for command in play render pack check new unpack; do
    grep -q "retrace $command" "$prefix/share/man/man1/retrace.1" || fail "the manual page lacks $command"
done
completion() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _retrace; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$prefix/share/bash-completion/completions/retrace" "$@"
}
PATH=$prefix/bin:$PATH
completion retrace re | grep -qx render || fail "completion: retrace re -> render"
completion retrace render --vi | grep -qx -- --video || fail "completion: render --vi -> --video"
completion retrace render --filter "" | grep -qx nearest || fail "completion: --filter -> nearest"
completion retrace pack --e | grep -qx -- --exe || fail "completion: pack --e -> --exe"

# A retrace copied alone: one line naming what is missing and where it looked.
mkdir alone && cp "$retrace" alone/retrace
out=$(alone/retrace render --until 1 --video alone.mp4 --quiet 2>&1)
[ $? -eq 1 ] || fail "a lone retrace's render --video does not fail"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "more than one line: $out"
case $out in
    *"libretrace_codecs.so is missing (looked at $scratch/alone/libretrace_codecs.so, $scratch/lib/retrace/libretrace_codecs.so and the library path)"*) ;;
    *) fail "lone render --video: $out" ;;
esac
out=$(alone/retrace pack project/show.toml --exe alone.exe 2>&1 | grep -v ': note: ')
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "more than one line: $out"
case $out in
    *"cannot find the player program retrace-player (looked at $scratch/alone/retrace-player, $scratch/lib/retrace/retrace-player)"*) ;;
    *) fail "lone pack --exe: $out" ;;
esac
[ -e alone.mp4 ] || [ -e alone.exe ] && fail "a lone retrace left a file"

# A damaged install: a companion file cut short or replaced is refused in one
# line before it is copied or loaded (a cut codec module would kill the
# loader with SIGBUS; a cut player would make a program that crashes).
player=$prefix/lib/retrace/retrace-player
codecs=$prefix/lib/retrace/libretrace_codecs.so
cp "$player" player.whole && cp "$codecs" codecs.whole
playerSize=$(stat -c %s player.whole)
codecsSize=$(stat -c %s codecs.whole)
pack="$retrace pack project/show.toml --exe damaged.exe"
video="$retrace render --until 1 --video damaged.mp4 --quiet"
# file, how it is damaged, the command, what its line says after the file's name
while IFS='|' read -r file damage command says; do
    whole=player.whole
    [ "$file" = "$codecs" ] && whole=codecs.whole
    case $damage in
        half) head -c $(($(stat -c %s "$whole") / 2)) "$whole" >"$file" ;;
        header) head -c 100 "$whole" >"$file" ;;
        empty) : >"$file" ;;
        text) echo "not a program" >"$file" ;;
    esac
    out=$($command 2>&1)
    status=$?
    out=$(printf '%s\n' "$out" | grep -v ': note: ')
    cp player.whole "$player" && cp codecs.whole "$codecs"
    [ "$status" -eq 1 ] || fail "$damage $file: exit $status, not 1: $out"
    [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "$damage $file: more than one line: $out"
    case $out in
        *"$file: $says"*) ;;
        *) fail "$damage $file: $out" ;;
    esac
    [ -e damaged.mp4 ] || [ -e damaged.exe ] && fail "$damage $file: a file was left"
done <<EOF2
$player|half|$pack|cut short: $((playerSize / 2)) bytes, where its headers need $playerSize (a damaged install: reinstall retrace)
$player|header|$pack|cut short: 100 bytes, where its headers need
$player|empty|$pack|cut short: 0 bytes, not even an ELF header
$player|text|$pack|not an ELF file
$codecs|half|$video|cut short: $((codecsSize / 2)) bytes, where its headers need $codecsSize (a damaged install: reinstall retrace)
$codecs|empty|$video|cut short: 0 bytes, not even an ELF header
$codecs|text|$video|not an ELF file
EOF2

# Install after the play command: tools/run.sh builds one target; every file
# the install takes from the build tree is made by it (a build of that target
# from nothing would leave none missing).
if [ -f "$build/build.ninja" ]; then
    source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
    target=$(sed -n 's/.*cmake --build .* --target \([A-Za-z0-9_-]*\).*/\1/p' "$source_dir/tools/run.sh")
    [ -n "$target" ] || fail "tools/run.sh names no target"
    commands=$(ninja -C "$build" -t commands "$target")
    for file in $(grep -o 'FILES "[^"]*"' "$build/cmake_install.cmake" | sed 's/FILES "\(.*\)"/\1/'); do
        case $file in "$build"/*) ;; *) continue ;; esac
        relative=${file#"$build"/}
        case $commands in
            *"-o $relative "*|*"-o $file "*|*"=$file "*|*"=$file") ;;
            *)
                # A file a sub-build makes (the Windows program): the command
                # that makes it is one the target runs.
                made_by=$(ninja -C "$build" -t commands "$relative" 2>/dev/null | tail -1)
                if [ -z "$made_by" ] || ! grep -qxF -- "$made_by" <<<"$commands"; then
                    fail "tools/run.sh's target $target does not build $relative, which the install takes"
                fi ;;
        esac
    done
else
    echo "(not a Ninja build: what tools/run.sh builds is not checked)"
fi

[ $failures -eq 0 ] && echo "installed tree: all checks passed"
exit $((failures > 0))
