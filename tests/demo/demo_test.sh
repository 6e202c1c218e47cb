#!/usr/bin/env bash
# scripts/run --demo on an already built tree, headless, as a newcomer runs it: up to its first
# play (the song as AAC of the song's length, its cover beside it, in the folder the demo was
# started from), the commands it prints to try by hand run as printed, a second demo refused
# meanwhile, then stopped as Ctrl-C stops it: everything it started ends and its temporary
# folder goes.
#   demo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
fail() {
  echo "FAIL: $*" >&2
  [ -f "${log:-}" ] && sed 's/^/demo> /' "$log" >&2
  exit 1
}
work=$(mktemp -d /tmp/norvo-demo-test-XXXXXX)
log=$work/demo.log
demo_pid=
cleanup() {
  [ -n "$demo_pid" ] && kill -TERM "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

unset DISPLAY WAYLAND_DISPLAY
mkdir "$work/here"
(cd "$work/here" && exec "$source_dir/scripts/run" --demo --build-dir "$build_dir") >"$log" 2>&1 &
demo_pid=$!

until grep -q "Press Ctrl-C" "$log"; do
  kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended early"
  sleep 0.5
done
for line in "== Starting a private XMPP server on 127.0.0.1" "12 songs in " \
  "library: 12 songs" "'action':'probe', 'reply':'ok'" "Music/  (3 folders, 0 songs)" \
  "    Harbour Lights/  (0 folders, 4 songs)" \
  "[The Tide Tables / Harbour Lights / Song 1 of the demo] 1:37" \
  "demo: first play done, " "listen with: ffplay $work/here/demo-song.aac" \
  "device browse --tree --jid demo@localhost --password "; do
  grep -qF -- "$line" "$log" || fail "missing: $line"
done
[ "$(grep -c "   done in [0-9]*\.[0-9] s" "$log")" -ge 8 ] || fail "steps without their duration"
folder=$(sed -n 's/^demo folder: //p' "$log")
[ -d "$folder" ] || fail "no demo folder"

# The song, as any player reads it: AAC of the length the library gives it.
length=$(sed -n 's/^== The phone plays ".* of the demo.mp3" (\([0-9]*:[0-9][0-9]\)) into demo-song.aac.*/\1/p' "$log")
[ -n "$length" ] || fail "the song's length is not shown"
seconds=$((10#${length%:*} * 60 + 10#${length#*:}))
probe=$(ffprobe -v error -count_packets -select_streams a:0 \
  -show_entries stream=codec_name,sample_rate,nb_read_packets -of default=nw=1 \
  "$work/here/demo-song.aac") || fail "ffprobe cannot read demo-song.aac"
[[ $probe == *codec_name=aac* ]] || fail "demo-song.aac is not AAC: $probe"
rate=$(sed -n 's/^sample_rate=//p' <<<"$probe")
packets=$(sed -n 's/^nb_read_packets=//p' <<<"$probe")
awk -v p="$packets" -v r="$rate" -v s="$seconds" 'BEGIN { d = p * 1024 / r - s; exit !(d < 1.5 && d > -1.5) }' ||
  fail "demo-song.aac holds $packets frames at $rate Hz, the song is $length long"
cover=$(ffprobe -v error -show_entries stream=codec_name,width,height -of default=nw=1 \
  "$work/here/demo-song-cover.jpg") || fail "no readable demo-song-cover.jpg"
[[ $cover == *width=300*height=300* ]] || fail "the cover is not the album's 300x300 picture: $cover"

# The commands to try by hand work as printed.
sed -n '/Try it by hand/,/^$/p' "$log" | grep -v 'Try it by hand\|tail -f\|^$' >"$work/by-hand.sh"
[ "$(grep -c 'norvo device' "$work/by-hand.sh")" -eq 5 ] || fail "commands to try: $(cat "$work/by-hand.sh")"
mkdir "$work/by-hand"
(cd "$work/by-hand" && bash -e "$work/by-hand.sh") >"$work/by-hand.log" 2>&1 ||
  fail "a command to try by hand failed: $(cat "$work/by-hand.log")"
for f in song.aac cover library.db; do
  [ -s "$work/by-hand/$f" ] || fail "the commands to try by hand wrote no $f"
done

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
