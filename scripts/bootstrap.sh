#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; skips what is present.
# Installing needs root, or sudo for a user it lets in; without either it names the missing
# packages and the command that installs them as root, and ends with status 1.
# Prints a line per step and, while apt works, a line each time its download or its
# installation passes another twentieth of the way; apt's own output goes to a log file, whose
# end is shown when a step fails.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  # Links the test programs in a fraction of the default linker's time; the build uses the
  # default linker when it is missing.
  mold
  libcurl4-openssl-dev libssl-dev libpugixml-dev nlohmann-json3-dev libre2-dev libutf8proc-dev uuid-dev
  libgtest-dev libgmock-dev
  tmux curl openssl
  swift swift-proxy swift-account swift-container swift-object memcached
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "bootstrap: all ${#packages[@]} packages it needs are installed"
  exit 0
fi

start=$SECONDS
say() { printf 'bootstrap [%3d s] %s\n' $((SECONDS - start)) "$*"; }

# sudo passes neither the environment nor descriptors above 2 on: apt's status lines come on its
# standard output, mixed with what it and dpkg print. dpkg gets no terminal of its own either
# (Dpkg::Use-Pty), since its output goes to the log.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o APT::Status-Fd=1 -o Dpkg::Use-Pty=0)
via=""
if [ "$(id -u)" -ne 0 ]; then
  # Installing needs root once. Without a sudo that lets this user in, say what is missing and
  # how root installs it, instead of failing on the first apt-get.
  why=""
  if ! command -v sudo >/dev/null 2>&1; then
    why="you are not root, and sudo is not installed"
  elif ! sudo -v; then
    why="you are not root, and sudo did not let you in"
  fi
  if [ -n "$why" ]; then
    # The script's path as root's shell reads it, quoted once more for the shell it is typed in.
    script=$(printf '%q' "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")")
    case $script in
      *"'"*) script=$(printf '%q' "$script") ;;
      *[!A-Za-z0-9_./-]*) script="'$script'" ;;
    esac
    {
      echo "bootstrap: missing Debian packages: ${missing[*]}"
      echo "bootstrap: installing them needs root once; $why. As root, run this script:"
      echo "  su -c $script"
      echo "or install them yourself, as root:"
      echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}"
      echo "then run this again."
    } >&2
    exit 1
  fi
  apt=(sudo "${apt[@]}")
  via=", through sudo"
fi
log=$(mktemp "${TMPDIR:-/tmp}/lumiraq-bootstrap.XXXXXX")

# Reads apt's output: status lines become a line at each twentieth of the download and of the
# installation, the rest goes to the log.
show_progress() {
  local line rest kind percent message shown_download=-1 shown_install=-1 step
  while IFS= read -r line; do
    case $line in
      dlstatus:* | pmstatus:*)
        kind=${line%%:*}
        rest=${line#*:}
        rest=${rest#*:}
        percent=${rest%%:*}
        message=${rest#*:}
        [[ $percent =~ ^[0-9]+ ]] || continue
        step=$((${percent%%.*} / 5))
        if [ "$kind" = dlstatus ] && [ "$step" -gt "$shown_download" ]; then
          shown_download=$step
          say "$(printf 'download %3d%%  %s' $((step * 5)) "$message")"
        elif [ "$kind" = pmstatus ] && [ "$step" -gt "$shown_install" ]; then
          shown_install=$step
          say "$(printf 'install  %3d%%  %s' $((step * 5)) "$message")"
        fi
        ;;
      pmerror:*)
        printf '%s\n' "$line" >>"$log"
        say "error: ${line#pmerror:}"
        ;;
      *) printf '%s\n' "$line" >>"$log" ;;
    esac
  done
}

# Runs apt-get with the given words; on failure shows the end of the log and stops.
apt_step() {
  local status
  set +e
  # No terminal as its input: apt puts one into raw mode while dpkg runs, and every line printed
  # meanwhile would start where the one before ended.
  "${apt[@]}" "$@" </dev/null 2>&1 | show_progress
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -ne 0 ]; then
    say "apt-get $1 failed with status $status; the end of its output (all of it in $log):"
    tail -n 30 "$log" | sed 's/^/  /'
    exit "$status"
  fi
}

say "missing: ${missing[*]}"
say "package lists: apt-get update$via"
apt_step update -q
count=$(apt-get -s install --no-install-recommends "${missing[@]}" 2>/dev/null | grep -c '^Inst ' || true)
say "installing ${count:-?} packages, the missing ones with what they need (apt-get install$via; log: $log)"
apt_step install -y -q --no-install-recommends "${missing[@]}"
say "installed"
rm -f "$log"
