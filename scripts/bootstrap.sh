#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; skips what is present.
# Installing needs root, or sudo for a user it lets in; without either it names the missing
# packages and the command that installs them as root, and ends with status 1.
# Prints a line per step and, while apt works, a line each time its download or its
# installation passes another twentieth of the way; apt's own output goes to a log file. A failed
# step is named with the package that failed, the lines of the log that say why, and what to do
# next. A package counts as installed only once configured: one that dpkg --audit finds half
# installed or half configured ends it with status 1 and the command that finishes it.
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

start=$SECONDS
say() { printf 'bootstrap [%3d s] %s\n' $((SECONDS - start)) "$*"; }

# The words to type for a command that needs root: as it is for root, through sudo where sudo
# is installed, else through su.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then echo "$1"
  elif command -v sudo >/dev/null 2>&1; then echo "sudo $1"
  else echo "su -c '$1'"; fi
}

# Ends with status 1 when dpkg's database holds a package that is not wholly installed and
# configured: apt may have ended well, or an earlier run been cut off, and such a package would
# otherwise pass for installed. dpkg --audit prints nothing when all is well, and a package of
# its findings on a line of its own that begins with a blank.
check_configured() {
  local audit line name names=()
  if ! audit=$(dpkg --audit); then
    echo "bootstrap: \"dpkg --audit\" failed, so whether every package is configured is not known" >&2
    exit 1
  fi
  [ -n "$audit" ] || return 0
  while IFS= read -r line; do
    case $line in " "[!\ ]*) read -r name _ <<<"$line"; names+=("$name") ;; esac
  done <<<"$audit"
  {
    echo "bootstrap: not configured, so not installed: ${names[*]:-as dpkg says below}"
    printf '%s\n' "$audit" | sed 's/^/  /'
    echo "bootstrap: to finish them, run as root, then run this again:"
    echo "  $(as_root 'dpkg --configure -a')"
  } >&2
  exit 1
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  check_configured
  echo "bootstrap: all ${#packages[@]} packages it needs are installed and configured"
  exit 0
fi

# sudo passes neither the environment nor descriptors above 2 on: apt's status lines come on its
# standard output, mixed with what it and dpkg print. apt keeps running dpkg on a terminal of
# its own and copies that onto its output (so those lines end in "\r\n"): dpkg given apt's
# output itself (Dpkg::Use-Pty=0) beside the status lines finds it closed, and maintainer
# scripts fail writing to it.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o APT::Status-Fd=1)
via=""
if [ "$(id -u)" -ne 0 ]; then
  # Installing needs root once. Without a sudo that lets this user in, say what is missing and
  # how root installs it, instead of failing on the first apt-get. Where sudo asks for a
  # password, the line before its question says why.
  why=""
  if ! command -v sudo >/dev/null 2>&1; then
    why="you are not root, and sudo is not installed"
  else
    say "missing: ${missing[*]}; sudo installs them as root (it may ask for your password)"
    if ! sudo -v; then why="you are not root, and sudo did not let you in"; fi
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
else
  say "missing: ${missing[*]}"
fi
log=$(mktemp "${TMPDIR:-/tmp}/lumiraq-bootstrap.XXXXXX")

# Reads apt's output: status lines become a line at each twentieth of the download and of the
# installation, the rest goes to the log without the "\r" of dpkg's terminal.
show_progress() {
  local line rest kind percent message shown_download=-1 shown_install=-1 step
  while IFS= read -r line; do
    line=${line%$'\r'}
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
        # pmerror:PACKAGE:PERCENT:MESSAGE
        printf '%s\n' "$line" >>"$log"
        rest=${line#pmerror:}
        message=${rest#*:}
        say "error in package ${rest%%:*}: ${message#*:}"
        ;;
      *) printf '%s\n' "$line" >>"$log" ;;
    esac
  done
}

# The packages the log names as failed, once each, in order: dpkg's "error processing package
# P" and "error processing archive .../P_VERSION_ARCH.deb", apt's pmerror lines, and the names
# apt could not find.
failed_packages() {
  local name seen=" "
  sed -n -E -e 's/^dpkg: error processing package ([^ ]+) .*/\1/p' \
    -e 's|^dpkg: error processing archive ([^ ]*/)?([^/_ ]+)_[^ ]* .*|\2|p' \
    -e 's/^pmerror:([^:]+):.*/\1/p' \
    -e 's/^E: Unable to locate package (.+)$/\1/p' \
    -e "s/^E: Package '([^']+)' has no installation candidate.*/\\1/p" "$log" |
    while IFS= read -r name; do
      name=${name%%:*}
      case $seen in *" $name "*) ;; *) seen="$seen$name "; echo "$name" ;; esac
    done
}

# The lines of the log that say why package $1 failed: from dpkg's last step on it (setting it
# up, unpacking it) to its error and the line after, at most the 15 nearest the error. Where
# dpkg's step line is missing, the lines before the error back to the last line of apt's or
# dpkg's progress (a download, another package's step).
package_cause() {
  awk -v p="$1" '
    { line[NR] = $0 }
    !to && (index($0, "Setting up " p " ") == 1 || index($0, "Setting up " p ":") == 1 ||
            index($0, "Unpacking " p " ") == 1 || index($0, "Unpacking " p ":") == 1 ||
            (index($0, "Preparing to unpack ") == 1 && index($0, "/" p "_"))) { from = NR }
    !to && (index($0, "dpkg: error processing package " p " ") == 1 ||
            index($0, "dpkg: error processing package " p ":") == 1 ||
            (index($0, "dpkg: error processing archive ") == 1 && index($0, "/" p "_"))) { to = NR + 1 }
    END {
      if (!to) exit
      if (!from) {
        from = to - 1
        while (from > 1 && to - from < 15 && line[from - 1] !~ progress) from--
      }
      if (to > NR) to = NR
      if (to - from >= 15) from = to - 14
      for (i = from; i <= to; i++) if (line[i] !~ /^pm[a-z]+:/) print line[i]
    }' progress='^((Get|Hit|Ign|Err):|Fetched |Setting up |Unpacking |Preparing to unpack |Selecting previously |[(]Reading database |Processing triggers |debconf: |dpkg: error processing |pm[a-z]+:)' "$log"
}

# apt's own errors, and the reason under each source it could not fetch, once each.
apt_errors() {
  awk '
    /^E: / || /^Err:/ { if (!seen[$0]++) print; after_err = /^Err:/; next }
    after_err && /^ / { if (!seen[$0]++) print }
    { after_err = 0 }' "$log" | head -n 15
}

# Runs apt-get with the given words for the step named in $1 (plain words); on failure says
# which step and package failed, why from the log, and what to do next, and stops.
apt_step() {
  local what=$1 status failed cause next
  shift
  set +e
  # No terminal as its input: apt puts one into raw mode while dpkg runs, and every line printed
  # meanwhile would start where the one before ended.
  "${apt[@]}" "$@" </dev/null 2>&1 | show_progress
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -ne 0 ] || return 0
  failed=$(failed_packages | head -n 5 | tr '\n' ' ')
  failed=${failed% }
  cause=""
  for p in $failed; do cause+=$(package_cause "$p"); cause+=$'\n'; done
  if [ -n "${cause//$'\n'/}" ]; then
    next="mend what the lines above report, then finish the packages left half configured as root
  with \"$(as_root 'dpkg --configure -a')\", and run this again"
  else
    cause=$(apt_errors)
    next="mend what the lines above name (a download or package list that failed: the network, or
  the apt sources in /etc/apt), then run this again"
  fi
  if [ -z "${cause//$'\n'/}" ]; then cause=$(tail -n 30 "$log"); fi
  {
    if [ -n "$failed" ]; then
      say "failed: $what (apt-get $1, exit status $status); the package(s) that failed: $failed"
    else
      say "failed: $what (apt-get $1, exit status $status)"
    fi
    say "why, from its log (all of it in $log):"
    printf '%s\n' "$cause" | sed -e '/^$/d' -e 's/^/  /'
    say "what to do: $next"
  } >&2
  exit "$status"
}

say "package lists: apt-get update$via"
apt_step "reading the package lists" update -q
count=$(apt-get -s install --no-install-recommends "${missing[@]}" 2>/dev/null | grep -c '^Inst ' || true)
say "installing ${count:-?} packages, the missing ones with what they need (apt-get install$via; log: $log)"
apt_step "installing the packages" install -y -q --no-install-recommends "${missing[@]}"
check_configured
say "installed, and dpkg --audit finds every package configured"
rm -f "$log"
