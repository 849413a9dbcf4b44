#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Retrace (everything `cmake --install build` installs) and plays the
# show built into it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target retrace_installable -j "$(nproc)"
exec "$root/build/retrace" "$@"
