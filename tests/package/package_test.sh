#!/usr/bin/env bash
# The Debian package as a user gets it: built with CPack from the build tree (the executables
# are already built), unpacked into a scratch root with dpkg -x, its files checked, then the
# installed `norvo settings` stores a password account and a folder and the installed
# `norvo hub` runs from them against the test run's ejabberd, as its systemd user unit runs it,
# until SIGTERM.
#   package_test.sh BUILD_DIR ENV_FILE
set -euo pipefail
build=$1
env_file=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d /tmp/norvo-package-XXXXXX)
hub_pid=
cleanup() {
  [ -n "$hub_pid" ] && kill "$hub_pid" 2>/dev/null && wait "$hub_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# 1. The package, into a folder of the test's own (build/ keeps the one scripts/package made).
(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null) || fail "cpack"
deb=$(ls "$scratch"/out/norvo-hub_*_"$(dpkg --print-architecture)".deb) || fail "no norvo-hub_VERSION_ARCH.deb"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libsqlite3-0 libavcodec libssl3 libtag1v5 qt6-qpa-plugins; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = norvo-hub ] || fail "package name"

# 2. Its files.
root=$scratch/root
dpkg -x "$deb" "$root"
for f in usr/bin/norvo usr/bin/norvo-hub; do
  [ -x "$root/$f" ] || fail "$f missing or not executable"
done
desktop=$root/usr/share/applications/norvo-hub.desktop
grep -qx 'Exec=/usr/bin/norvo-hub' "$desktop" || fail "menu entry Exec: $(grep Exec "$desktop")"
grep -qx 'Icon=norvo-hub' "$desktop" || fail "menu entry Icon"
grep -qx 'Type=Application' "$desktop" || fail "menu entry Type"
for size in 16 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/norvo-hub.png
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$png is no PNG"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/norvo-hub.svg" || fail "svg icon"
unit=$root/usr/lib/systemd/user/norvo-hub.service
grep -qx 'ExecStart=/usr/bin/norvo hub' "$unit" || fail "unit ExecStart: $(grep ExecStart "$unit")"
read -r -a exec_start <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
[ -x "$root${exec_start[0]}" ] || fail "the unit runs ${exec_start[0]}, which the package lacks"
grep -qx 'WantedBy=default.target' "$unit" || fail "unit WantedBy"
if command -v systemd-analyze >/dev/null; then
  # The unit names /usr/bin/norvo, which only the real installation has.
  sed "s|/usr/bin/norvo|$root/usr/bin/norvo|" "$unit" >"$scratch/norvo-hub.service"
  systemd-analyze verify --user "$scratch/norvo-hub.service" 2>&1 | grep -v 'Failed to\|Assertion' \
    | grep . && fail "systemd-analyze verify"
fi

# 3. Settings written by the installed tool, the hub run from them.
# shellcheck disable=SC1090
. "$env_file"
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_DATA_HOME=$scratch/home/.local/share
export NORVO_XMPP_CA_FILE=$NORVO_TEST_XMPP_CA_FILE
unset NORVO_XMPP_SERVER
mkdir -p "$HOME/Music/Album"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=6" -metadata title="Packaged Tone" \
  -c:a libmp3lame -q:a 6 "$HOME/Music/Album/tone.mp3"
"$NORVO_TEST_XMPP_CTL" unregister pkgowner localhost >/dev/null 2>&1 || true
"$NORVO_TEST_XMPP_CTL" register pkgowner localhost pkg-secret >/dev/null
tool=$root/usr/bin/norvo
"$tool" settings account --jid pkgowner@localhost --password pkg-secret \
  --server "$NORVO_TEST_XMPP_HOST:$NORVO_TEST_XMPP_PORT" >/dev/null
"$tool" settings add-folder "$HOME/Music" >/dev/null
"$tool" settings set start-with-session on >/dev/null
autostart=$XDG_CONFIG_HOME/autostart/norvo-hub.desktop
grep -qx "Exec=$root/usr/bin/norvo-hub auto" "$autostart" || fail "autostart Exec: $(grep Exec "$autostart")"

# As the unit runs it (a user manager cannot be had here: the unit's own command, from the
# scratch root, with the user's environment).
log=$scratch/hub.log
"$root${exec_start[0]}" "${exec_start[@]:1}" >"$log" 2>&1 &
hub_pid=$!
for _ in $(seq 600); do
  grep -q 'state: LOGIN_OK, ONLINE' "$log" && break
  kill -0 "$hub_pid" 2>/dev/null || fail "the hub ended: $(cat "$log")"
  sleep 0.2
done
grep -q 'state: LOGIN_OK, ONLINE' "$log" || fail "no sign-in: $(cat "$log")"
tree=$(NORVO_XMPP_SERVER="$NORVO_TEST_XMPP_HOST:$NORVO_TEST_XMPP_PORT" \
  "$tool" device browse --tree --jid pkgowner@localhost --password pkg-secret 2>&1) \
  || fail "browse: $tree"
[[ $tree == *"tone.mp3"*"Packaged Tone"* ]] || fail "browse shows no song: $tree"
kill -TERM "$hub_pid"
status=0
wait "$hub_pid" || status=$?
hub_pid=
[ "$status" -eq 0 ] || fail "the hub ended with $status: $(cat "$log")"
grep -q 'state: LOGOUT_OK, OFFLINE' "$log" || fail "no clean sign-out: $(cat "$log")"
"$NORVO_TEST_XMPP_CTL" unregister pkgowner localhost >/dev/null 2>&1 || true
echo "package test: ok ($(basename "$deb"))"
