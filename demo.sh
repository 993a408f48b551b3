#!/usr/bin/env bash
# Builds the program and shows what it does today: start-up on a fresh home folder, help and
# version in English and Chinese, and a log-in through the configuration file against local
# stand-ins of the storage service and the account service.
#
# The account service's address is a build-time setting of each deployment
# (LUMIRAQ_PUBLIC_ACCOUNT_URL, LUMIRAQ_ENTERPRISE_ACCOUNT_URL). The demo builds its own program
# in build/demo whose addresses are the local account stand-in's; build/release keeps its own.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/bootstrap.sh

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port_busy() { python3 -c 'import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(("127.0.0.1", int(sys.argv[1]))) != 0)' "$1"; }

# A fixed port keeps build/demo from being rebuilt on every run; another one is taken when busy,
# and said, since the program then reaches the account service only there. That other one is
# the port of the last build while it is free, so a run while the port stays busy rebuilds
# nothing.
wanted_port=${DEMO_ACCOUNT_PORT:-18641}
account_port=$wanted_port
if port_busy "$account_port"; then
  built_port=$(sed -n 's|^LUMIRAQ_PUBLIC_ACCOUNT_URL:[A-Z]*=http://127\.0\.0\.1:\([0-9][0-9]*\)$|\1|p' \
    build/demo/CMakeCache.txt 2>/dev/null || true)
  if [ -n "$built_port" ] && [ "$built_port" != "$wanted_port" ] && ! port_busy "$built_port"; then
    account_port=$built_port
    why="the port of its last build"
  else
    account_port=$(free_port)
    why="a free one"
  fi
  echo "== Port $wanted_port is taken by another program: the demo's program is built for the account"
  echo "   service at port $account_port instead, $why (DEMO_ACCOUNT_PORT=PORT ./demo.sh"
  echo "   chooses the port)"
fi
account_url="http://127.0.0.1:$account_port"

echo "== Building the demo program (account service at $account_url); a first build takes a few"
echo "   minutes, the line below counts its steps ([done/all]), and a build with nothing new to"
echo "   compile says \"no work to do\""
./scripts/build.sh demo -DLUMIRAQ_UNITY=ON \
  -DLUMIRAQ_PUBLIC_ACCOUNT_URL="$account_url" -DLUMIRAQ_ENTERPRISE_ACCOUNT_URL="$account_url"
exe="$PWD/build/demo/lumiraq"

work=$(mktemp -d)
home="$work/home"
mkdir "$home"
pids=()
made_at_home=()
kept_config=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$kept_config" ]; then cp -p "$work/kept.config" "$kept_config" || true; fi
  rm -rf "$work" "${made_at_home[@]}"
}
trap cleanup EXIT

# Starts a stand-in of tests/servers in the background and waits until it listens; its first
# port is then in $standin_port. It runs in this shell, not in a command substitution, so the
# stand-in's id reaches the clean-up list.
start_standin() {
  local name=$1; shift
  python3 "tests/servers/$name.py" --ready-file "$work/$name.ready" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    if [ -s "$work/$name.ready" ]; then standin_port=$(head -n 1 "$work/$name.ready"); return; fi
    sleep 0.1
  done
  echo "the $name did not start:" >&2; cat "$work/$name.log" >&2; exit 1
}

# The program takes its home folder from the user database, and from HOME only when the user id
# has no record there; at start-up it makes its configuration file there, and cp keeps its
# checkpoints there. So, where it can, the demo runs the program as a user id without a record,
# whose home is $home in a temporary folder: as root by switching to that id, as another user in
# a user namespace of its own in which that id stands for you (what it makes is yours). Where
# neither works (in a chroot no user may make a namespace), it runs as you, what it makes in
# your home folder that was not there before is removed at the end, and your configuration file
# is put back as it was. Either way every command
# takes the demo's own configuration file through -config, whose values put the logs into the
# temporary folder, and the reports go where -o says. The program is copied into the temporary
# folder, which the other id can reach wherever the checkout lies (a home folder of mode 0700).
stranger=43217
while getent passwd "$stranger" >/dev/null; do stranger=$((stranger + 1)); done
install -m 0755 "$exe" "$work/lumiraq"
exe="$work/lumiraq"
config="$work/demo.config"
give() { :; }
if [ "$(id -u)" -eq 0 ]; then
  chmod 0711 "$work"
  program_home=$home
  give() { chown -R "$stranger:$stranger" "$@"; }
  as_program() { HOME="$home" setpriv --reuid=$stranger --regid=$stranger --clear-groups "$@"; }
elif unshare --user --map-user=$stranger --map-group=$stranger true 2>/dev/null; then
  program_home=$home
  as_program() { HOME="$home" unshare --user --map-user=$stranger --map-group=$stranger "$@"; }
else
  program_home=$(getent passwd "$(id -u)" | cut -d: -f6 || true)
  program_home=${program_home:-$HOME}
  as_program() { "$@"; }
  for name in .drovane_lumiraq_config .drovane_lumiraq_checkpoint .drovane_lumiraq_output .drovane_lumiraq_log; do
    [ -e "$program_home/$name" ] || made_at_home+=("$program_home/$name")
  done
  # Start-up adds the keys a configuration file lacks: yours is put back as it was.
  if [ -f "$program_home/.drovane_lumiraq_config" ]; then
    cp -p "$program_home/.drovane_lumiraq_config" "$work/kept.config"
    kept_config="$program_home/.drovane_lumiraq_config"
  fi
  echo "(No user namespace can be made here, so the program runs as you: what it makes in"
  echo " $program_home that was not there before is removed at the end, and your configuration"
  echo " file, if you have one, is put back as it was.)"
fi
mkdir "$work/logs"
printf 'utilLogPath=%s\nsdkLogPath=%s\nhelpLanguage=English\n' "$work/logs/lumiraq.log" "$work/logs/sdk.log" >"$config"
chmod 0600 "$config"
give "$home" "$work/logs" "$config"
# Sets a key of the demo's configuration file.
set_config() {
  if grep -q "^$1=" "$config"; then sed -i "s|^$1=.*|$1=$2|" "$config"; else echo "$1=$2" >>"$config"; fi
}
# The words of a run: the command word, then -config with the demo's file (in the folder the
# program runs in), then the rest.
with_config() {
  words=("$@")
  if [ $# -gt 0 ]; then words=("$1" -config=demo.config "${@:2}"); fi
}
run() { with_config "$@"; (cd "$work" && as_program "$exe" "${words[@]}"); }
show() {
  with_config "$@"
  echo; echo "\$ lumiraq ${words[*]}"
  set +e; (cd "$work" && as_program "$exe" "${words[@]}"); echo "(exit status $?)"; set -e
}

echo
echo "== Start-up without a command: the usage, exit status 3; the program makes its configuration"
echo "   file in its home folder when there is none"
show
if [ "$program_home" = "$home" ]; then ls -l "$home/.drovane_lumiraq_config"; fi
echo
echo "== The demo's own configuration file, which every command below takes through -config (a key"
echo "   it lacks has its default value):"
sed 's/^/  /' "$config"

echo
echo "== help and version (other commands: they skip the key check, but load the configuration)"
show help help
show help version
show version
show version extra

echo
echo "== A word that is no command, an option no command defines: exit status 3"
show LS
show help -zz

echo
echo "== Chinese help: helpLanguage=chinese in the configuration file"
set_config helpLanguage chinese
show help help
show help version
set_config helpLanguage English

echo
echo "== The stand-ins: a storage service with bucket \"demo-bucket\", an account service that"
echo "   hands out temporary keys for it and the base path \"u/1001\""
start_standin fyr_standin --port 0 --ak tmp-ak --sk tmp-sk --token tmp-sts-token
storage_port=$standin_port
curl -fsS -X POST "http://127.0.0.1:$storage_port/_fyr_admin/buckets?name=demo-bucket" >/dev/null
curl -fsS -X PUT --data-binary 'demo' \
  "http://127.0.0.1:$storage_port/_fyr_admin/object?bucket=demo-bucket&key=u/1001/hello.zip" >/dev/null
start_standin account_standin --port "$account_port" --token demo-token-7 \
  --endpoint "http://127.0.0.1:$storage_port" --bucket demo-bucket --base-path u/1001
echo "storage service at http://127.0.0.1:$storage_port, account service at $account_url"

echo
echo "== Logged in without a prompt: the configuration file names the service (cloud=pub), the"
echo "   user name and the token the service handed out, the token AES-encrypted as the program"
echo "   stores it (key and IV of this build's LUMIRAQ_CONFIG_AES_KEY / LUMIRAQ_CONFIG_AES_IV)"
setting() { grep "$1" build/demo/generated/lumiraq/build_config.h | head -n 1 | sed 's/.*= "\(.*\)";/\1/'; }
aes_key=$(setting kConfigAesKey); [ -n "$aes_key" ] || aes_key=$(setting kBuiltinConfigAesKey)
aes_iv=$(setting kConfigAesIv); [ -n "$aes_iv" ] || aes_iv=$(setting kBuiltinConfigAesIv)
hex() { printf %s "$1" | od -An -tx1 | tr -d ' \n'; }
token=$(printf %s demo-token-7 | openssl enc -aes-128-cbc -K "$(hex "$aes_key")" -iv "$(hex "$aes_iv")" -base64 -A)
set_config cloud pub
set_config dvCloudUsername alice
set_config dvCloudToken "$token"
grep -E '^(cloud|dvCloudUsername|dvCloudToken)=' "$config"

echo
if run help ls >/dev/null 2>&1; then
  echo "== A storage command: the account step fetches keys, endpoint, bucket and base path with"
  echo "   the token; oss:// is the user's root, demo-bucket/u/1001/"
  show ls oss://
  echo
  echo "The account service saw (the bearer token masked here):"
  curl -fsS "$account_url/_account_admin/requests" | grep -E '^(method|path|header Authorization)' |
    sed -E 's/(Bearer(%20| ))[^ ]+/\1***/'
else
  echo "== The storage commands (ls, cp, ...) are not in this build yet; once they are, this demo"
  echo "   runs \"lumiraq ls oss://\" here, which uses the stored token for the account step."
fi

# ---- Uploads and downloads with cp ----
if run help cp >/dev/null 2>&1; then
  echo
  echo "== cp uploads: a small folder of archives (and a text file, which is not uploaded), and"
  echo "   a 12 MiB archive sent in 3 parts of 4 MiB recorded in a checkpoint file"
  set_config defaultBigfileThreshold 5MB
  set_config defaultPartSize 4MB
  set_config showProgressBar false
  up="$home/upload-demo"
  mkdir -p "$up/photos/2021"
  printf 'zip' >"$up/photos/a.zip"
  printf 'tar' >"$up/photos/2021/b.tar.gz"
  printf 'not an archive' >"$up/photos/notes.txt"
  head -c $((12 * 1024 * 1024)) /dev/urandom >"$up/big.zip"
  give "$up"
  show cp "$up/photos" oss://backup/ -r -f -o="$up/reports"
  show cp "$up/big.zip" oss://backup/ -p=3
  echo
  echo "The storage service now holds (keys under the account's base path u/1001/):"
  curl -fsS "http://127.0.0.1:$storage_port/_fyr_admin/keys?bucket=demo-bucket" | sed 's/^/  /'
  echo "The parts of the big file the storage service received:"
  curl -fsS "http://127.0.0.1:$storage_port/_fyr_admin/log?format=text" | grep -E '^query .*partNumber' | sed 's/^/  /'
  echo
  echo "The report files of the folder upload:"
  for f in "$up"/reports/*; do echo "-- $(basename "$f")"; sed 's/^/  /' "$f"; done
  show cp "$up/photos/notes.txt" oss://backup/

  echo
  echo "== cp downloads into a fresh folder: the folder's prefix with -r, and the big file in"
  echo "   ranges of 4 MiB written into a pre-sized temporary file, renamed onto its name at the end"
  down="$home/download-demo"
  mkdir -p "$down"
  give "$down"
  curl -fsS -X DELETE "http://127.0.0.1:$storage_port/_fyr_admin/log" >/dev/null
  show cp oss://backup/photos/ "$down/" -r -f -o="$home/download-reports"
  show cp oss://backup/big.zip "$down/" -p=3
  echo
  echo "The ranges of the big file the storage service was asked for:"
  curl -fsS "http://127.0.0.1:$storage_port/_fyr_admin/log?format=text" | grep -iE '^header Range' | sed 's/^/  /'
  echo
  echo "The downloaded tree:"
  (cd "$down" && find . -type f | sort | sed 's/^/  /')
  echo
  echo "== The bytes compared with the originals (the text file was never uploaded)"
  cmp "$up/big.zip" "$down/big.zip" && echo "  big.zip: identical ($(stat -c %s "$down/big.zip") bytes)"
  diff -r --exclude=notes.txt "$up/photos" "$down/photos" && echo "  photos/: identical"
  leftovers=$(find "$down" -type f ! -path "$down/photos/*" ! -name big.zip | wc -l)
  echo "  files left beside the targets: $leftovers"
fi
# ---- end of the transfer block ----

echo
echo "== The demo's program, build/demo/lumiraq, reaches the account service at $account_url only."
echo "   To try it by hand (README.md, \"Try it by hand\"), start the stand-ins with port=$account_port."
