#!/usr/bin/env bash
# Stops the private Prosody of one build tree. Keeps the certificates and the logs; removes the
# facts file, whose port no longer answers.
#   stop-prosody.sh DIR     DIR: the build tree's tests/server folder
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd -P)
# shellcheck source=tests/server/common.sh
. "$here/common.sh"

[ $# -eq 1 ] || norvo_die "usage: $0 BUILD/tests/server"
[ -d "$1" ] || exit 0
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    exec sudo -n "$0" "$@"
  fi
  norvo_die "must run as root, like start-prosody.sh"
fi
state_dir=$(cd "$1" && pwd -P)
rm -f "$state_dir/prosody.env"
norvo_stop_prosody "$(norvo_prosody_dir "$state_dir")"
echo "stop-prosody: stopped the test prosody"
