#!/bin/sh
# Runs one Windows program under Wine, headless, in a Wine prefix kept in the program's build folder
# (made once; programs started side by side wait for it).
#   scripts/wine-run.sh <program.exe> [arguments]
set -eu
exe=$1
shift
WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$exe")" && pwd)/wine-prefix}
WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts; the programs under test use neither.
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Addresses a program opens reach a stand-in for the browser launcher, never a browser on this machine.
PATH="$(cd "$(dirname "$0")/../tests/winhelpers/browser" && pwd):$PATH"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES PATH
# A new prefix is made whole before any program runs in it: its files and registry, and with a crash of any
# program in it (Wine's own services included) ending that program, its backtrace on the standard error,
# instead of showing a dialog nobody on a headless display closes (a program that waits on the crashed one
# would hang until a test's time-out). The Wine server these steps leave running has no display and goes on
# for a few seconds, refusing the windows of a program that meets it: it is waited out first.
if [ ! -f "$WINEPREFIX/.ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.ready" ]; then
      wineboot --init >/dev/null 2>&1 || true
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 ||
        echo "wine-run: the crash dialog of $WINEPREFIX could not be turned off" >&2
      wineserver -w
      touch "$WINEPREFIX/.ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# Tests named in tests/wine-exceptions.txt for this program are left out (see there why).
program=$(basename "$exe" .exe)
skipped=$(sed -n "s/^$program[[:space:]]\{1,\}\([^[:space:]#]*\).*/\1/p" "$(dirname "$0")/../tests/wine-exceptions.txt" | paste -sd: -)
if [ -n "$skipped" ]; then set -- "--gtest_filter=-$skipped" "$@"; fi
# Programs that touch the desktop (windows, clipboard, input) need an X display: without one, a
# virtual X server of its own for this program.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" wine "$exe" "$@"
fi
exec wine "$exe" "$@"
