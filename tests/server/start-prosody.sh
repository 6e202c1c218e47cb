#!/usr/bin/env bash
# Starts the private Prosody of one build tree for the test run, the second XMPP server the hub
# is proven against, and writes what the tests need to know into DIR/prosody.env (the same keys
# as ejabberd.env, without the wrong-name node and the X-OAUTH2 tokens, which Prosody lacks).
#   start-prosody.sh DIR     DIR: the build tree's tests/server folder (created if missing)
#
# One c2s listener on 127.0.0.1 at a free port, STARTTLS required, a certificate for "localhost"
# signed by a test CA of its own; SASL PLAIN (and SCRAM) over TLS. A server of the same tree left
# over from an interrupted run is stopped first. Needs root (the server runs as the user prosody).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd -P)
# shellcheck source=tests/server/common.sh
. "$here/common.sh"

[ $# -eq 1 ] || norvo_die "usage: $0 BUILD/tests/server"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    exec sudo -n "$0" "$@"
  fi
  norvo_die "must run as root: the server runs as the user prosody"
fi
command -v prosody >/dev/null || norvo_die "prosody not found; run scripts/install-deps"
getent passwd prosody >/dev/null || norvo_die "no user prosody; run scripts/install-deps"

mkdir -p "$1"
state_dir=$(cd "$1" && pwd -P)
env_file=$state_dir/prosody.env
dir=$(norvo_prosody_dir "$state_dir")
timeout_s=${NORVO_PROSODY_START_TIMEOUT:-60}
started_at=$SECONDS

# The accounts of the test run: name, password (the ejabberd fixture's names).
accounts=(hub hub-secret-1 device device-secret-2 friend friend-secret-3 stranger stranger-secret-4)

# The Debian package starts a system Prosody on install, on the default port with the system's
# configuration: it is stopped and disabled, so nothing of ours can ever talk to it.
stop_system_server() {
  local pid
  pid=$(cat /run/prosody/prosody.pid 2>/dev/null) || true
  if command -v systemctl >/dev/null && systemctl is-active -q prosody 2>/dev/null; then
    echo "start-prosody: stopping the system prosody" >&2
    systemctl disable --now prosody >/dev/null 2>&1 || true
  elif [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    echo "start-prosody: stopping the system prosody" >&2
    /etc/init.d/prosody stop >/dev/null 2>&1 || kill -TERM "$pid" 2>/dev/null || true
    if command -v update-rc.d >/dev/null; then
      update-rc.d prosody disable >/dev/null 2>&1 || true
    fi
  fi
}

ctl() { runuser -u prosody -- prosodyctl --config "$dir/prosody.cfg.lua" "$@"; }

stop_system_server
norvo_stop_prosody "$dir"
rm -f "$env_file"
mkdir -p "$dir"
# Under /tmp the folder's name is predictable: use it only when it is our own real folder (ours,
# or the server's from an earlier run).
{ [ ! -L "$dir" ] && { [ -O "$dir" ] || [ "$(stat -c %U "$dir")" = prosody ]; }; } ||
  norvo_die "$dir is not ours"
norvo_make_certs "$dir/certs" localhost
# Every run starts from no accounts but those below.
rm -rf "$dir/data" "$dir/logs"
mkdir -p "$dir/data" "$dir/logs"

finished=0
cleanup() { if [ $finished -ne 1 ]; then norvo_stop_prosody "$dir"; fi; }
trap cleanup EXIT

ok=0
for _ in 1 2; do
  read -r port < <(pick_ports 1)
  sed -e "s|@DIR@|$dir|g" -e "s|@PORT@|$port|g" "$here/prosody.cfg.lua.in" >"$dir/prosody.cfg.lua"
  chmod 700 "$dir"
  chown -R prosody:prosody "$dir"
  for ((k = 0; k < ${#accounts[@]}; k += 2)); do
    ctl register "${accounts[k]}" localhost "${accounts[k + 1]}" >/dev/null 2>&1 ||
      norvo_die "could not register ${accounts[k]}"
  done
  # In the foreground of a session of its own, its output in the log folder: the test that
  # started it may end at once.
  setsid runuser -u prosody -- prosody -F --config "$dir/prosody.cfg.lua" \
    </dev/null >"$dir/logs/console.log" 2>&1 &
  while [ $((SECONDS - started_at)) -lt "$timeout_s" ]; do
    if [ -n "$(norvo_prosody_pid "$dir")" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      ok=1
      break
    fi
    # Gone already: a bad configuration, or the port was taken after all.
    kill -0 $! 2>/dev/null || break
    sleep 0.1
  done
  [ $ok -eq 1 ] && break
  tail -n 30 "$dir/logs/console.log" "$dir"/logs/prosody.* >&2 2>/dev/null || true
  norvo_stop_prosody "$dir"
  [ $((SECONDS - started_at)) -lt "$timeout_s" ] || break
  echo "start-prosody: trying again with another port" >&2
done
[ $ok -eq 1 ] || norvo_die "prosody did not start"

# prosodyctl for this server, with ejabberdctl's argument order for what the tests use:
#   "$NORVO_TEST_XMPP_CTL" register NAME localhost PASSWORD, ... unregister NAME localhost
{
  echo "#!/usr/bin/env bash"
  echo "# Runs prosodyctl for this build tree's test Prosody. Written by start-prosody.sh."
  echo "set -euo pipefail"
  echo "if [ \"\$(id -u)\" -ne 0 ]; then exec sudo -n \"\$0\" \"\$@\"; fi"
  echo "exec runuser -u prosody -- prosodyctl --config '$dir/prosody.cfg.lua' \"\$@\""
} >"$state_dir/prosodyctl"
chmod 755 "$state_dir/prosodyctl"

{
  echo "# Written by tests/server/start-prosody.sh; valid while the server below runs."
  echo "NORVO_TEST_XMPP_KIND='prosody'"
  echo "NORVO_TEST_XMPP_HOST='127.0.0.1'"
  echo "NORVO_TEST_XMPP_DOMAIN='localhost'"
  echo "NORVO_TEST_XMPP_PORT='$port'"
  echo "NORVO_TEST_XMPP_CA_FILE='$dir/certs/ca.pem'"
  echo "NORVO_TEST_XMPP_CTL='$state_dir/prosodyctl'"
  echo "NORVO_TEST_XMPP_SERVER_DIR='$dir'"
  names=()
  for ((k = 0; k < ${#accounts[@]}; k += 2)); do
    name=${accounts[k]}
    upper=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
    names+=("$name")
    echo "NORVO_TEST_XMPP_${upper}_JID='$name@localhost'"
    echo "NORVO_TEST_XMPP_${upper}_PASSWORD='${accounts[k + 1]}'"
  done
  echo "NORVO_TEST_XMPP_ACCOUNTS='${names[*]}'"
} >"$env_file.tmp"
chmod 644 "$env_file.tmp"
mv -f "$env_file.tmp" "$env_file"
finished=1
echo "start-prosody: prosody on 127.0.0.1:$port, ready in $((SECONDS - started_at))s;" \
  "facts in $env_file"
