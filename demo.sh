#!/usr/bin/env bash
# Builds the release and shows what the program does today: start-up on a fresh home folder.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/bootstrap.sh
./scripts/build.sh release
exe="$PWD/build/release/lumiraq"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# The program takes the home folder from the user database first and from HOME only when the
# user has no record there. As root the demo runs it as a user id without a record, so that the
# temporary folder is its home; otherwise it runs in your own home folder.
run() {
  if [ "$(id -u)" -eq 0 ]; then
    HOME="$home" setpriv --reuid=43217 --regid=43217 --clear-groups "$exe" "$@"
  else
    "$exe" "$@"
  fi
}
if [ "$(id -u)" -eq 0 ]; then
  chmod 0755 "$home"
  chown 43217:43217 "$home"
  config="$home/.drovane_lumiraq_config"
else
  config="$HOME/.drovane_lumiraq_config"
  echo "(not root: the program uses your own home folder, $HOME)"
fi

show() { echo; echo "\$ lumiraq $*"; set +e; run "$@"; echo "(exit status $?)"; set -e; }

echo
echo "== Start-up without a command: the usage, exit status 3"
show

echo
echo "== The configuration file it created: every known key at its default, readable by its owner only"
echo "   (access keys, secret keys and tokens are stored encrypted once they are set)"
ls -l "$config"
cat "$config"

echo
echo "== A word that is no command (keys are case-sensitive): exit status 3"
show LS

if [ "$(id -u)" -ne 0 ]; then
  echo; echo "(not root: the demo does not change your own configuration file, so it stops here)"
  exit 0
fi

echo
echo "== The usage through the help command, which loads the configuration first: English by default"
show help

echo
echo "== With helpLanguage=chinese in the configuration file: Chinese (the usage without a command"
echo "   stays English, since no configuration is loaded before a command runs)"
sed -i 's/^helpLanguage=.*/helpLanguage=chinese/' "$config"
grep '^helpLanguage' "$config"
show help
show

echo
echo "== A line without \"=\" makes the file not well formed: exit status 5, the file is left as it is"
echo "this line is broken" >> "$config"
show
tail -n 1 "$config"
