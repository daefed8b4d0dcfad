# Sourced by scripts/demo and scripts/test: makes sure the Debian packages a
# script needs are installed. As root with apt-get it installs the missing ones
# (apt-get update first); otherwise it prints the one command that would, and
# the script stops.
#
#   need_packages SCRIPT PACKAGE...

need_packages() {
  local script=$1
  shift
  if ! command -v dpkg-query >/dev/null 2>&1; then
    # Not Debian: the script goes on and CMake says what is missing.
    echo "$script: no dpkg-query here, so the packages ($*) are not checked" >&2
    return 0
  fi
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q ' installed$'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local command="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "$script: missing packages: ${missing[*]}" >&2
    echo "$script: install them as root with:" >&2
    echo "  $command" >&2
    exit 1
  fi
  echo "== $script: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
