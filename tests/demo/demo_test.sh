#!/usr/bin/env bash
# scripts/run --demo on an already built tree, headless, as a newcomer runs it: up to its first
# play (or, in a build without `norvo device play`, its first browse of the sample library), a
# second demo refused meanwhile, then stopped as Ctrl-C stops it: everything it started ends and
# its temporary folder goes.
#   demo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
fail() {
  echo "FAIL: $*" >&2
  [ -f "${log:-}" ] && sed 's/^/demo> /' "$log" >&2
  exit 1
}
log=$(mktemp /tmp/norvo-demo-test-XXXXXX.log)
demo_pid=
cleanup() {
  [ -n "$demo_pid" ] && kill -TERM "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
  rm -f "$log"
}
trap cleanup EXIT

unset DISPLAY WAYLAND_DISPLAY
"$source_dir/scripts/run" --demo --build-dir "$build_dir" >"$log" 2>&1 &
demo_pid=$!

goal="demo: first browse done"
"$build_dir/bin/norvo" help | grep -qw play && goal="demo: first play done"
until grep -q "Press Ctrl-C" "$log"; do
  kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended early"
  sleep 0.5
done
grep -q "$goal" "$log" || fail "no \"$goal\""
for line in "== Starting a private XMPP server on 127.0.0.1" "12 songs in " \
  "library: 12 songs" "'action':'probe', 'reply':'ok'" "Music/  (3 folders, 0 songs)" \
  "    Harbour Lights/  (0 folders, 4 songs)" \
  "[The Tide Tables / Harbour Lights / Song 1 of the demo] 1:37" \
  "device browse --tree --jid demo@localhost --password "; do
  grep -qF -- "$line" "$log" || fail "missing: $line"
done
[ "$(grep -c "   done in [0-9]*\.[0-9] s" "$log")" -ge 6 ] || fail "steps without their duration"
folder=$(sed -n 's/^demo folder: //p' "$log")
[ -d "$folder" ] || fail "no demo folder"

# A second demo while this one runs is refused at once.
second=0
out=$("$source_dir/scripts/run" --demo --build-dir "$build_dir" 2>&1) || second=$?
[ "$second" -eq 1 ] || fail "second demo: exit status $second: $out"
[[ $out == *"a demo is already running (pid $demo_pid)"* ]] || fail "second demo said: $out"

kill -TERM "$demo_pid"
status=0
wait "$demo_pid" || status=$?
demo_pid=
[ "$status" -eq 0 ] || fail "the demo ended with $status"
for line in "hub signed out" "XMPP server stopped" "removed $folder"; do
  grep -qF "$line" "$log" || fail "missing at the end: $line"
done
[ ! -e "$folder" ] || fail "$folder is left behind"
! pgrep -f "$folder" >/dev/null || fail "processes of the demo are left: $(pgrep -af "$folder")"
echo "demo test: ok"
