# shellcheck shell=bash disable=SC2034  # the names set here are used by the sourcing scripts
# Shared by the start and stop scripts of the test servers: names and helpers of the private
# ejabberd nodes and the private Prosody of one build tree. Sourced, not run.
#
# Every build tree (build/, build/asan, build-NAME) gets its own pair of nodes, named after a
# checksum of the tree's path, so two trees can run their suites at the same time without the
# servers fighting over names, folders or ports.

norvo_die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# norvo_setup_names DIR: sets the names and folders used below for the build tree's tests/server
# folder DIR (which must exist).
norvo_setup_names() {
  state_dir=$(cd "$1" && pwd -P)
  env_file=$state_dir/ejabberd.env
  cert_dir=$state_dir/certs
  local tag
  tag=$(printf '%s' "$state_dir" | cksum | cut -d' ' -f1)
  # The main node offers the "localhost" certificate; the second one offers a certificate for
  # another name, so a client that skips the host name check can be caught.
  node_names=("norvo${tag}@localhost" "norvo${tag}w@localhost")
  node_kinds=(main wrongname)
  # The server runs as the user ejabberd, which must be able to reach its folder. A build tree
  # under a private home (CI clones into /root) is not reachable, so the nodes then live in /tmp.
  if norvo_as_ejabberd test -x "$state_dir" 2>/dev/null; then
    node_root=$state_dir/nodes
  else
    node_root=${TMPDIR:-/tmp}/norvo-ejabberd-$tag
  fi
}

# Runs a command as the user ejabberd (we are root or that user).
norvo_as_ejabberd() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u ejabberd -- "$@"
  else
    "$@"
  fi
}

# norvo_ctl INDEX ARGS...: ejabberdctl on node INDEX (0 main, 1 wrong name) with its own folders.
# ERL_EPMD_ADDRESS keeps an epmd that we start on loopback; the distribution port of the node
# and of every ejabberdctl call is bound to loopback too.
norvo_ctl() {
  local i=$1
  shift
  local d=$node_root/${node_kinds[$i]}
  ERL_EPMD_ADDRESS=127.0.0.1 \
    ERL_OPTIONS="-kernel inet_dist_use_interface {127,0,0,1}" \
    EJABBERD_PID_PATH=$d/ejabberd.pid \
    ejabberdctl --config-dir "$d/config" --logs "$d/logs" --spool "$d/spool" \
    --node "${node_names[$i]}" "$@"
}

# The process id of node INDEX when it runs, else nothing. The pid file alone could name an
# unrelated process after a reboot, so the command line must carry the node's name as well.
norvo_node_pid() {
  local d=$node_root/${node_kinds[$1]}
  local pid
  pid=$(cat "$d/ejabberd.pid" 2>/dev/null) || true
  if [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] &&
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "-sname ${node_names[$1]} "; then
    echo "$pid"
    return
  fi
  # No usable pid file (an interrupted first start): look for our node's own name.
  pgrep -f -- "-sname ${node_names[$1]} " 2>/dev/null | head -n 1 || true
}

# norvo_stop_nodes INDEX...: stops those nodes that run. SIGTERM makes the Erlang VM shut down
# in order (all nodes at once); a node that has not ended within 20 seconds is killed.
norvo_stop_nodes() {
  local i pid pids=()
  for i in "$@"; do
    pid=$(norvo_node_pid "$i")
    [ -n "$pid" ] && pids+=("$pid")
  done
  norvo_end_pids "${pids[@]}"
}

# norvo_end_pids PID...: SIGTERM to each, then waits; what has not ended within 20 seconds (all
# together) is killed.
norvo_end_pids() {
  local pid waited=0
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    while kill -0 "$pid" 2>/dev/null; do
      if [ $waited -ge 200 ]; then
        echo "$(basename "$0"): a test server did not stop, killing pid $pid" >&2
        kill -KILL "$pid" 2>/dev/null || true
        break
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
  done
}

# norvo_ctl_batch FILE: runs many ejabberdctl commands from one hidden Erlang node instead of one
# VM per command (each VM start costs most of a second of CPU). FILE has one command a line:
# "INDEX WORD WORD ...", INDEX 0 or 1 for the node, words without spaces, quotes or backslashes.
# Each command goes through ejabberd_ctl:process on the node, as ejabberdctl's own calls do.
# Prints "== INDEX WORDS" before and "=> CODE" after each command's output; fails unless every
# command returned 0.
norvo_ctl_batch() {
  local terms="" idx words w list
  while read -r idx words; do
    [ -z "$idx" ] && continue
    list=""
    for w in $words; do
      case "$w" in *[\"\\\']*) norvo_die "unsafe word in a ctl command: $w" ;; esac
      list="$list${list:+,}\"$w\""
    done
    terms="$terms${terms:+,}{$idx,'${node_names[$idx]}',[$list]}"
  done <"$1"
  local expr="
    Run = fun({I, N, Args}) ->
      io:format(\"== ~b ~ts~n\", [I, lists:join(\" \", Args)]),
      R = rpc:call(N, ejabberd_ctl, process, [Args], 60000),
      io:format(\"=> ~p~n\", [R]),
      R
    end,
    Codes = [Run(C) || C <- [$terms]],
    halt(case lists:all(fun(C) -> C =:= 0 end, Codes) of true -> 0; false -> 1 end)."
  local tag=${node_names[0]%@*}
  (cd "$node_root" && norvo_as_ejabberd env ERL_EPMD_ADDRESS=127.0.0.1 \
    ERL_INETRC="$node_root/${node_kinds[0]}/config/inetrc" \
    erl -sname "${tag}ctl$$@localhost" -hidden -noinput -noshell \
    -kernel inet_dist_use_interface '{127,0,0,1}' -eval "$expr")
}

# All local TCP ports in use (any state), one a line.
used_ports() {
  local f sl local_addr rest
  for f in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$f" ] || continue
    while read -r sl local_addr rest; do
      [ "$sl" = "sl" ] && continue
      echo $((16#${local_addr##*:}))
    done <"$f"
  done
}

# pick_ports N: N distinct free ports below the kernel's ephemeral range, so that no outgoing
# connection takes one between our choice and the server's bind.
pick_ports() {
  local low=32768
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 12000 ] || low=32768
  local used picked=() p
  used=" $(used_ports | tr '\n' ' ') "
  while [ ${#picked[@]} -lt "$1" ]; do
    p=$((10000 + (RANDOM * 32768 + RANDOM) % (low - 10000)))
    case "$used ${picked[*]} " in *" $p "*) continue ;; esac
    picked+=("$p")
  done
  echo "${picked[@]}"
}

# norvo_make_certs DIR NAME...: a test CA (DIR/ca.pem) and a server certificate for each NAME
# (DIR/NAME.pem, DIR/NAME.key) signed by it, made once and kept while valid for at least another
# day. A certificate names only its NAME (no IP address), so a client that checks the address it
# dialled instead of the XMPP domain fails.
norvo_make_certs() {
  local cert_dir=$1 name valid=1
  shift
  mkdir -p "$cert_dir"
  for name in ca "$@"; do
    openssl x509 -checkend 86400 -noout -in "$cert_dir/$name.pem" >/dev/null 2>&1 || valid=0
  done
  [ $valid -eq 1 ] && return 0
  local tmp
  tmp=$(mktemp -d "$cert_dir/.new.XXXXXX")
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$tmp/ca.key" -out "$tmp/ca.pem" -days 30 -subj "/CN=Norvo Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  for name in "$@"; do
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$tmp/$name.key" -out "$tmp/$name.csr" -subj "/CN=$name" 2>/dev/null
    printf '%s\n' "basicConstraints=critical,CA:FALSE" \
      "keyUsage=critical,digitalSignature,keyAgreement" \
      "extendedKeyUsage=serverAuth" "subjectAltName=DNS:$name" >"$tmp/$name.ext"
    openssl x509 -req -in "$tmp/$name.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" \
      -CAcreateserial -days 30 -extfile "$tmp/$name.ext" -out "$tmp/$name.pem" 2>/dev/null
    rm -f "$tmp/$name.csr" "$tmp/$name.ext"
  done
  rm -f "$tmp"/*.srl
  chmod 644 "$tmp"/*.pem
  chmod 600 "$tmp"/*.key
  mv -f "$tmp"/* "$cert_dir"/
  rmdir "$tmp"
}

# norvo_prosody_dir STATE_DIR: the folder of the build tree's private Prosody (server folders,
# certificates, logs). Under the build tree when the user prosody can reach it, else in /tmp.
norvo_prosody_dir() {
  local tag
  tag=$(printf '%s' "$1" | cksum | cut -d' ' -f1)
  if [ "$(id -u)" -ne 0 ] || runuser -u prosody -- test -x "$1" 2>/dev/null; then
    echo "$1/prosody"
  else
    echo "${TMPDIR:-/tmp}/norvo-prosody-$tag"
  fi
}

# norvo_prosody_pid DIR: the process id of the Prosody of folder DIR when it runs, else nothing
# (the pid file must name a process that runs with that folder's configuration).
norvo_prosody_pid() {
  local pid
  pid=$(cat "$1/prosody.pid" 2>/dev/null) || true
  if [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] &&
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "--config $1/prosody.cfg.lua"; then
    echo "$pid"
  fi
}

# norvo_stop_prosody DIR: ends the Prosody of folder DIR (SIGTERM, SIGKILL after 20 s).
norvo_stop_prosody() {
  local pid
  pid=$(norvo_prosody_pid "$1")
  [ -n "$pid" ] || return 0
  norvo_end_pids "$pid"
}
