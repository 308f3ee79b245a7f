#!/bin/sh
# vexlo.exe under Wine as a user meets it: its manifest asks for per-monitor DPI awareness, a copy made by
# another Windows program appears in its history, pasting an entry types it into the other program's window
# in front, its global shortcut shows the panel (a tool window without a taskbar button) and, with no web
# view runtime, opens the panel's page in the browser, a second start hands over to it and ends with exit
# code 0, a log-off that is cancelled leaves it running and capturing, choosing 退出 in its tray menu ends
# it with exit code 0, and started again it ends the same way, database log written back, when the user
# logs off.
#   tests/winhelpers/program_test.sh <folder holding vexlo.exe and the helpers beside this script>
set -eu
# One X display for the program and the helpers, so they share one desktop.
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1920x1080x24" sh "$0" "$@"; fi
bin=$(cd "$1" && pwd)
run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run.sh"
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "program test: $*" >&2
  echo "--- vexlo.exe said:" >&2
  cat "$work/out" >&2
  exit 1
}
# Waits up to $1 seconds for the command after it to succeed.
within() {
  limit=$(($1 * 10))
  shift
  i=0
  until "$@"; do
    i=$((i + 1))
    [ "$i" -lt "$limit" ] || return 1
    sleep 0.1
  done
}

# What Windows reads before the program starts: its manifest.
manifest=$("$run" "$bin/window_facts.exe" manifest "Z:$(printf %s "$bin/vexlo.exe" | tr / '\\')") ||
  fail "vexlo.exe has no manifest resource"
for part in 'PerMonitorV2, PerMonitor' Microsoft.Windows.Common-Controls '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
  printf '%s' "$manifest" | grep -qF "$part" || fail "the manifest lacks $part: $manifest"
done

# Waits for the program to end: it has a minute to save and end; a watchdog ends it otherwise (and the
# exit code, left in $code, says so).
ended_within_a_minute() {
  (sleep 60 && kill "$pid") >/dev/null 2>&1 &
  watchdog=$!
  code=0
  wait "$pid" || code=$?
  pid=
  kill "$watchdog" 2>/dev/null || true
}

# A data folder of its own (portable mode) and a known bridge token, so this script can ask the bridge;
# the addresses it opens in the browser are noted, not opened.
VEXLO_PORTABLE_DIR="Z:$(printf %s "$work" | tr / '\\')"
VEXLO_BRIDGE_TOKEN=program-test-token
VEXLO_TEST_BROWSER_LOG="$work/browser"
export VEXLO_PORTABLE_DIR VEXLO_BRIDGE_TOKEN VEXLO_TEST_BROWSER_LOG
"$run" "$bin/vexlo.exe" --hidden >"$work/out" 2>&1 &
pid=$!
# Up once its clipboard listener runs (the last of its start-up that this test relies on).
listening() { grep -q "剪贴板事件监听已启动" "$work/out" 2>/dev/null; }
within 120 listening || fail "never started listening to the clipboard"
port=$(sed -n 's|.*Vexlo UI: http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/out" | head -n 1)

history() {
  curl -sf -H "Authorization: Bearer $VEXLO_BRIDGE_TOKEN" -H "X-Vexlo-Window: main" \
    -H "Content-Type: application/json" --data '{}' "http://127.0.0.1:$port/ipc/get_clipboard_history"
}
# ASCII: the helper gets its argument through the locale, which CI may not set.
text="copied by another program $$"
has_copy() { history | grep -qF "$text"; }
timeout 60 "$run" "$bin/set_clipboard.exe" "$text" || fail "the other program could not copy"
within 30 has_copy || fail "the copy never reached the history: $(history || true)"

# Pasting an entry types it into the window in front: another program's edit box.
pasted_text="pasted into another program $$"
"$run" "$bin/paste_target.exe" >"$work/pasted" 2>&1 &
target=$!
ready() { grep -q "^ready" "$work/pasted" 2>/dev/null; }
within 60 ready || fail "the program to paste into never came up"
answer=$(curl -s -H "Authorization: Bearer $VEXLO_BRIDGE_TOKEN" -H "X-Vexlo-Window: main" \
  -H "Content-Type: application/json" --data "{\"content\":\"$pasted_text\",\"contentType\":\"text\"}" \
  "http://127.0.0.1:$port/ipc/paste_item")
code=0
wait "$target" || code=$?
grep -qF "pasted: $pasted_text" "$work/pasted" ||
  fail "the paste never reached the other program (answer: $answer; it said: $(cat "$work/pasted"); exit $code)"

# Alt+V, the panel's shortcut, shows the panel.
shown() { grep -q "\[panel\] show_main" "$work/out"; }
timeout 60 "$run" "$bin/press_keys.exe" 12 56 || fail "the keys could not be pressed"
within 30 shown || fail "Alt+V did not show the panel"
# The panel is a tool window (WS_EX_TOOLWINDOW, no WS_EX_APPWINDOW): no taskbar button, no Alt+Tab entry;
# and it runs per-monitor DPI aware (2).
facts=$("$run" "$bin/window_facts.exe" window Vexlo) || fail "no panel window"
ex=$(printf %s "$facts" | sed -n 's/.*exstyle=\(0x[0-9a-f]*\).*/\1/p')
[ -n "$ex" ] && [ $((ex & 0x80)) -ne 0 ] && [ $((ex & 0x40000)) -eq 0 ] || fail "the panel has a taskbar button: $facts"
printf %s "$facts" | grep -q "dpi_awareness=2" || fail "the panel is not per-monitor DPI aware: $facts"
# Without a web view runtime the panel's page opens in the browser when the panel is shown, with a code
# that opens it once (never the run's token), and the native panel stays hidden: it would only be an
# empty top-most box beside the tab.
page="http://127.0.0.1:$port/index.html?label=main&code="
opened() { grep -qF "$page" "$work/browser" 2>/dev/null; }
within 30 opened || fail "the panel's page never opened in the browser (opened: $(cat "$work/browser" 2>/dev/null))"
grep -qF "$VEXLO_BRIDGE_TOKEN" "$work/browser" && fail "the browser was handed the run's token: $(cat "$work/browser")"
grep -q "窗口 main 已在浏览器中打开 http://127.0.0.1:$port/index.html?label=main\$" "$work/out" ||
  fail "the log does not name the page's address (without its code)"
address=$(grep -F "$page" "$work/browser" | head -n 1)
# The tab that holds the cookie the code bought reloads at the same address (the browser sends no Origin
# on a reload, but says the user asked: Sec-Fetch-Site none).
jar="$work/cookies"
first=$(curl -s -c "$jar" -o /dev/null -w '%{http_code}' "$address")
again=$(curl -s -o /dev/null -w '%{http_code}' "$address")
reload=$(curl -s -b "$jar" -H 'Sec-Fetch-Site: none' -o /dev/null -w '%{http_code}' "$address")
[ "$first" = 200 ] && [ "$again" = 403 ] && [ "$reload" = 200 ] ||
  fail "the page's code opened it $first, then $again, then with its cookie $reload (want 200, 403, 200)"
facts=$("$run" "$bin/window_facts.exe" window Vexlo) || fail "no panel window"
printf %s "$facts" | grep -q "visible=0" || fail "the panel's native window shows beside its page in the browser: $facts"

code=0
timeout 120 "$run" "$bin/vexlo.exe" >"$work/second" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "the second start ended with $code: $(cat "$work/second")"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended when the second started"

# A log-off that another program blocks and the user cancels: the program stays, and so does its capture.
timeout 60 "$run" "$bin/host_message.exe" endsession cancel || fail "the cancelled log-off was refused or not delivered"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "a cancelled log-off ended the program"
text="copied after a cancelled log-off $$"
timeout 60 "$run" "$bin/set_clipboard.exe" "$text" || fail "the other program could not copy after the cancel"
within 30 has_copy || fail "after a cancelled log-off the copy never reached the history: $(history || true)"

# The tray menu's entry 9 (separators counted) is 退出.
timeout 60 "$run" "$bin/host_message.exe" menu 9 || fail "no host window to send the menu choice to"
ended_within_a_minute
[ "$code" -eq 0 ] || fail "退出 ended it with exit code $code"

# Log-off: the system asks, then tells; the program quits in between, before it answers the telling.
"$run" "$bin/vexlo.exe" --hidden >"$work/out" 2>&1 &
pid=$!
within 120 listening || fail "never started listening to the clipboard the second time"
timeout 60 "$run" "$bin/host_message.exe" endsession logoff || fail "the log-off was refused or not delivered"
ended_within_a_minute
[ "$code" -eq 0 ] || fail "the log-off ended it with exit code $code"
[ -f "$work/data/clipboard.db" ] || fail "no database in $work/data"
wal="$work/data/clipboard.db-wal"
[ ! -s "$wal" ] || fail "the database log was not written back at log-off ($(wc -c <"$wal") bytes left)"
echo "program test: passed"
