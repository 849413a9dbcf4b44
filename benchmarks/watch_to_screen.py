#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# From the save of a project's scroll text to the new show in the window,
# with `play --watch`: the player puts the emulated time in the title bar at
# the refresh that first shows the rebuilt show, so the time from the write
# to that title is the time to the screen (plus xdotool's own few ms).
#
#   Xvfb :99 & DISPLAY=:99 python3 benchmarks/watch_to_screen.py build/retrace PROJECT_DIR [SAVES]
#
# PROJECT_DIR holds show.toml naming text.txt as its scroll text; the text is
# overwritten.
import os
import subprocess
import sys
import time


def main():
    program, project = sys.argv[1], sys.argv[2]
    saves = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    env = dict(os.environ, SDL_AUDIODRIVER='dummy')
    player = subprocess.Popen([program, 'play', '--watch', '--mute', '--scale', '2',
                               os.path.join(project, 'show.toml')],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def title():
        if player.poll() is not None:
            sys.exit('the player ended (is DISPLAY set?)')
        r = subprocess.run(['xdotool', 'search', '--name', '.', 'getwindowname', '%@'],
                           env=env, capture_output=True, text=True)
        return r.stdout.splitlines()[0] if r.stdout else ''

    time.sleep(6)
    took = []
    for i in range(saves):
        while ' at ' in title():  # the time of the last rebuild leaves the title after 2 s
            time.sleep(0.1)
        time.sleep(0.2 + (i % 10) * 0.011)  # saves at different moments of the watcher's look period
        with open(os.path.join(project, 'text.txt'), 'w') as f:
            f.write('Edit %d of the text [END]' % i)
        start = time.monotonic()
        while ' at ' not in title():
            pass
        took.append((time.monotonic() - start) * 1000)
    player.terminate()
    player.wait()
    took.sort()
    print('%d saves: min %.0f ms, median %.0f ms, max %.0f ms' % (len(took), took[0], took[len(took) // 2], took[-1]))


if __name__ == '__main__':
    main()
