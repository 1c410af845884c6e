#!/usr/bin/env bash
# Start-up benchmark of the client: time from launch to its first mapped
# window, and its resident memory a few seconds later, at the sign-in screen
# and signed in from a warm cache, under Qt Quick's software backend and its
# OpenGL one side by side. Medians of several runs, and their ratios.
# Signed in, the warm cache holds a workspace of 200 conversations and 500
# members whose last open chat has 2,000 messages with pictures and
# reactions; there it also times launch to the first frame that draws the
# sidebar's rows and to the first that draws the restored chat's messages.
#
# Everything runs in a throwaway HOME, under a private D-Bus session with its
# own keyring, on a private X server, and (where the kernel allows it) in a
# network namespace that has only loopback, so nothing leaves this machine
# and nothing of the user's is read or written.
#
#   bench/startup.sh [--runs N] [--settle SECONDS] [--build DIR] [--client FILE] [--maps DIR]
#                    [--renderers "software opengl"]
#
# --client FILE runs that build of the client (a copy kept from before a
# change, say) against the build folder's development server.
#
# --maps DIR keeps each measured launch's /proc/<pid>/smaps there, read with
# its memory, and every client log; it prints the largest mappings of each
# case.
#
# --renderers LIST measures only those backends (a before-and-after of
# memory needs no OpenGL half).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
self="$repo/bench/startup.sh"

runs=5
settle=5
build="$repo/build"
maps=""
client=""
renderers="software opengl"
stage=outer
args=()
while (($#)); do
  case $1 in
    --runs) runs=$2; args+=("$1" "$2"); shift 2 ;;
    --settle) settle=$2; args+=("$1" "$2"); shift 2 ;;
    --build) build=$(cd "$2" && pwd); args+=(--build "$build"); shift 2 ;;
    --maps) mkdir -p "$2"; maps=$(cd "$2" && pwd); args+=(--maps "$maps"); shift 2 ;;
    --client) client=$(realpath "$2"); args+=(--client "$client"); shift 2 ;;
    --renderers) renderers=$2; args+=("$1" "$2"); shift 2 ;;
    --stage) stage=$2; shift 2 ;;
    -h|--help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs wants a positive whole number" >&2; exit 2; }
[[ $settle =~ ^[1-9][0-9]*$ ]] || { echo "--settle wants a positive whole number of seconds" >&2; exit 2; }
for r in $renderers; do
  [[ $r == software || $r == opengl ]] || { echo "--renderers takes software and/or opengl" >&2; exit 2; }
done
[[ -n ${renderers// /} ]] || { echo "--renderers wants at least one backend" >&2; exit 2; }

client=${client:-$build/src/shell/zelk}
server="$build/devserver/zelk-devserver"

source "$repo/bench/harness.sh"

case $stage in
outer)
  bench_require_built "zelk zelk-devserver" "$client" "$server"
  bench_require Xvfb xev xprop xwininfo stdbuf dbus-run-session gnome-keyring-daemon secret-tool curl sqlite3
  # A namespace with loopback only: the client cannot reach anything else.
  command -v ip >/dev/null && bench_enter_netns "$self" "${args[@]}"
  echo "note: no network namespace here; the client only talks to loopback anyway" >&2
  ZELK_BENCH_NET="the host's network (loopback addresses only)" bench_enter_session "$self" --stage session "${args[@]}"
  ;;
netns)
  ip link set lo up
  ZELK_BENCH_NET="a namespace with loopback only" bench_enter_session "$self" --stage session "${args[@]}"
  ;;
session) ;;
*) echo "unknown stage: $stage" >&2; exit 2 ;;
esac

# From here on: a private HOME (removed by with-secret-service.sh), a private
# session bus and an unlocked throwaway keyring.
export XDG_CACHE_HOME="$HOME/.cache"
work="$HOME/bench"
mkdir -p "$work"

xvfb_pid="" xev_pid="" reader_pid="" server_pid="" client_pid="" keyring_pid=""
keyring_pid=$(bench_keyring_pid) || true

cleanup() {
  stop "$client_pid"
  stop "$server_pid"
  stop "$xev_pid"
  stop "$reader_pid"
  stop "$xvfb_pid"
  # The keyring daemon detached itself; it is ours all the same.
  stop "$keyring_pid"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "startup bench: $*" >&2
  exit 1
}
# The work folder goes with the HOME: show the client's last lines first.
fail_with() {
  tail -n 20 "$1" >&2 || true
  fail "$2"
}

bench_start_xvfb "$work"
bench_watch_x "$work" -event substructure -event property
# Ready once it sees a change of its own making.
for _ in $(seq 1 100); do
  xprop -root -f _ZELK_BENCH 8s -set _ZELK_BENCH ready
  grep -q "PropertyNotify" "$work/events" && break
  kill -0 "$xev_pid" 2>/dev/null || fail "xev did not start"
  sleep 0.1
done
grep -q "PropertyNotify" "$work/events" || fail "xev reports nothing"

# The signed-in case's workspace: Studio Side, grown to 500 people, with
# the long chat in its first group.
long_chat=chn_studio_001
bench_start_server "$server" "$work/server.log" --seed-conversations 200 --seed-members 500 --seed-studio-messages 2000

# When the client's own window was mapped, from the events after line $1;
# nothing yet if it was not. Its window is found by its class, since the 1x1
# group leader carries the title too.
mapped_at() {
  local id
  id=$(xwininfo -root -tree 2>/dev/null | awk '/ \("zelk" "Zelk"\)/ { print $1; exit }')
  [[ -n $id ]] || return 1
  # Both print ids as 0x%lx.
  tail -n +"$(($1 + 1))" "$work/events" | awk -v id="$id" '
    /MapNotify event/ { at = $1; next }
    at != "" && match($0, /, window 0x[0-9a-f]+,/) {
      if (substr($0, RSTART + 9, RLENGTH - 10) == id) { print at; exit }
      at = ""
    }' | grep .
}

# One launch: sets window_ms (to the first mapped window), rss_kb and
# anon_kb (the part of it that is not mapped files, such as libraries), the
# times of the client's marks if it logged them: sidebar_ms and chat_ms
# from the fork, lift_ms (when the launch let the splash go) and
# lifted_sidebar_ms and lifted_chat_ms from there; and checks that the
# client's log has each line of $1 (how it reached the expected screen).
# Memory is read $settle seconds after the fork, or a second after the last
# expected line if that came later: signed in, the main window must stand.
# Not run in a subshell, so that the trap always knows the client's pid.
window_ms="" cpu_ms="" rss_kb="" anon_kb="" sidebar_ms="" chat_ms="" lift_ms="" lifted_sidebar_ms="" lifted_chat_ms=""
# The epoch milliseconds of the client's mark "[Bench] $1 at <ms>" in log $2.
mark_at() { sed -n "s/^\[Bench\] $1 at \([0-9]*\)$/\1/p" "$2" | head -n 1 | grep .; }
all_logged() {
  local line
  while IFS= read -r line; do
    grep -qF -- "$line" "$2" || return 1
  done <<<"$1"
}
launch() {
  local expect=$1 log="$work/client-$2.log" t0 t1 deadline rss seen
  seen=$(wc -l <"$work/events")
  t0=$EPOCHREALTIME
  ZELK_BENCH_MARKS=1 ZELK_RENDERER=$renderer "$client" >"$log" 2>&1 &
  client_pid=$!
  deadline=$(($(now_ms) + 20000))
  until t1=$(mapped_at "$seen"); do
    kill -0 "$client_pid" 2>/dev/null || fail_with "$log" "the client exited before its window showed"
    (($(now_ms) < deadline)) || fail_with "$log" "no window after 20 s"
    sleep 0.02
  done
  # A loaded machine may take longer than that to draw what is expected.
  deadline=$(($(now_ms) + 20000))
  while ! all_logged "$expect" "$log" && (($(now_ms) < deadline)); do sleep 0.05; done
  local t0ms=${t0/[.,]/} until_ms
  until_ms=$((t0ms / 1000 + settle * 1000))
  (($(now_ms) + 1000 > until_ms)) && until_ms=$(($(now_ms) + 1000))
  while (($(now_ms) < until_ms)); do sleep 0.05; done
  kill -0 "$client_pid" 2>/dev/null || fail_with "$log" "the client exited during the run"
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$client_pid/status")
  anon_kb=$(awk '/^RssAnon:/ { print $2 }' "/proc/$client_pid/status")
  [[ -n $maps ]] && cp "/proc/$client_pid/smaps" "$maps/$2.smaps"
  stop "$client_pid"
  client_pid=""
  local line
  while IFS= read -r line; do
    grep -qF -- "$line" "$log" || fail_with "$log" "the client did not log \"$line\""
  done <<<"$expect"
  window_ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
  rss_kb=$rss
  # The process's CPU time at its first frame, which the machine's load moves less.
  cpu_ms=$(sed -n 's/^\[Bench\] CPU to first frame \([0-9]*\) ms$/\1/p' "$log" | head -n 1)
  local side chat lift
  side=$(mark_at "Sidebar rows drawn" "$log") || true
  chat=$(mark_at "Chat rows drawn" "$log") || true
  lift=$(mark_at "Splash lifted" "$log") || true
  since() { [[ -n $1 && -n $2 ]] && echo $(($2 - $1)); }
  sidebar_ms=$(since "$((t0ms / 1000))" "$side") || true
  chat_ms=$(since "$((t0ms / 1000))" "$chat") || true
  lift_ms=$(since "$((t0ms / 1000))" "$lift") || true
  lifted_sidebar_ms=$(since "$lift" "$side") || true
  lifted_chat_ms=$(since "$lift" "$chat") || true
}

# Each case: one warm-up launch (file cache, first-run files, the cache of a
# first sign-in), then the measured ones, which also log what $4 holds.
declare -A median_ms median_kb
median_of() { { grep -v '^-$' || true; } | median; }
measure() {
  local name=$1-$renderer expect=$2$'\n'"[App] Renderer: $renderer" ms=() cpu=() kb=() anon=() side=() chat=() lift=() lside=() lchat=() i
  launch "$expect" "$name-warmup"
  for i in $(seq 1 "$runs"); do
    launch "$expect${4:+$'\n'$4}" "$name-$i"
    ms+=("$window_ms")
    cpu+=("${cpu_ms:--}")
    kb+=("$rss_kb")
    anon+=("$anon_kb")
    side+=("${sidebar_ms:--}")
    chat+=("${chat_ms:--}")
    lift+=("${lift_ms:--}")
    lside+=("${lifted_sidebar_ms:--}")
    lchat+=("${lifted_chat_ms:--}")
    echo "  $name run $i: $window_ms ms${cpu_ms:+ (CPU to first frame $cpu_ms ms)}, $((rss_kb / 1024)) MiB ($((anon_kb / 1024)) MiB anonymous)" \
      "${sidebar_ms:+, sidebar rows $sidebar_ms ms}${chat_ms:+, chat rows $chat_ms ms}" \
      "${lift_ms:+, splash lifted $lift_ms ms}${lifted_sidebar_ms:+, then sidebar $lifted_sidebar_ms ms, chat $lifted_chat_ms ms}" \
      "(load $(cut -d' ' -f1 /proc/loadavg))" >&2
  done
  local mms mcpu mkb manon mside mchat mlift mlside mlchat
  mms=$(printf '%s\n' "${ms[@]}" | median)
  mcpu=$(printf '%s\n' "${cpu[@]}" | median_of)
  mkb=$(printf '%s\n' "${kb[@]}" | median)
  manon=$(printf '%s\n' "${anon[@]}" | median)
  mside=$(printf '%s\n' "${side[@]}" | median_of)
  mchat=$(printf '%s\n' "${chat[@]}" | median_of)
  mlift=$(printf '%s\n' "${lift[@]}" | median_of)
  mlside=$(printf '%s\n' "${lside[@]}" | median_of)
  mlchat=$(printf '%s\n' "${lchat[@]}" | median_of)
  median_ms[$name]=$mms
  median_kb[$name]=$mkb
  awk -v n="$3, $renderer" -v m="$mms" -v u="$mcpu" -v k="$mkb" -v a="$manon" -v s="$mside" -v c="$mchat" \
    -v l="$mlift" -v ls="$mlside" -v lc="$mlchat" '
    BEGIN {
      printf "%-32s %9.0f ms", n, m
      cell(u)
      printf " %9.1f MiB %9.1f MiB", k / 1024, a / 1024
      cell(s); cell(c); cell(l); cell(ls); cell(lc)
      printf "\n"
    }
    function cell(v) {
      if (v == "") printf " %12s", "-"
      else printf " %9.0f ms", v
    }' >>"$work/table"
}

# (a) No stored session: the sign-in screen.
for renderer in $renderers; do
  measure signin "[Auth] No valid session" "sign-in screen"
done

# (b) A session for ada@zelk.test stored as the client's keychain library
# stores it (base64 under user/server/type); the warm-up launch signs in and
# fills the local cache.
bench_store_session usr_ada
# The first launch signs in and caches the first workspace; then the cache
# says that Studio Side and its long chat were open last, and the next
# launch (each case's warm-up) fills their cache.
renderer=software
launch "[Auth] Session found for " first-sign-in
store=$(find "$XDG_DATA_HOME" -name default.store -print -quit)
[[ -n $store ]] || fail "the client left no local store under $XDG_DATA_HOME"
sqlite3 "$store" "UPDATE \"AppPreferences\" SET \"activeOrganizationId\" = 'org_studio', \"activeConversationId\" = '$long_chat'" \
  || fail "could not mark the long chat as the last one open"
for renderer in $renderers; do
  measure signedin "[Auth] Session found for "$'\n'"[Bench] Sidebar rows drawn" "signed in, warm cache" \
    "[Bench] Chat rows drawn"
done
rows=$(sqlite3 "$store" "SELECT (SELECT count(*) FROM \"CachedConversation\" WHERE \"organizationId\" = 'org_studio'), (SELECT count(*) FROM \"CachedMember\" WHERE \"organizationId\" = 'org_studio')")

# The token lives only in the throwaway keyring: no log may show it.
if grep -lF -f <(printf '%s\n' "$token") "$work"/*.log >&2; then
  fail "the session token appears in the logs above"
fi
unset token
[[ -n $maps ]] && cp "$work"/client-*.log "$maps"/
# The call media library keeps a registry of its plugins in the cache, made
# at its first start; none means no launch loaded it.
if compgen -G "$XDG_CACHE_HOME/gstreamer-1.0/registry.*" >/dev/null; then
  media_note="loaded by some launch (its plugin registry was made)"
else
  media_note="loaded by no launch"
fi

echo
echo "Start-up, median of $runs runs after a warm-up (goals at the sign-in screen, software backend: < 250 ms, < 80 MiB;"
echo " signed in: sidebar < 400 ms, chat < 600 ms; load average now $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) of $(nproc --all) cores)"
printf '%-32s %12s %12s %13s %13s %12s %12s %12s %12s %12s\n' "case" "first window" "CPU>frame" "RSS" "anonymous" "sidebar rows" \
  "chat rows" "splash lift" "lift>sidebar" "lift>chat"
cat "$work/table"
for c in signin signedin; do
  [[ -n ${median_kb[$c-software]:-} && -n ${median_kb[$c-opengl]:-} ]] || continue
  awk -v c="$c" -v sm="${median_ms[$c-software]}" -v om="${median_ms[$c-opengl]}" \
    -v sk="${median_kb[$c-software]}" -v ok="${median_kb[$c-opengl]}" \
    'BEGIN { printf "%-32s %11.2fx %12.2fx\n", c " software/opengl", sm / om, sk / ok }'
done
echo "(warm cache: ${rows/|/ conversations in the workspace, } people cached; the open chat $long_chat, 2,000 messages;"
echo " RSS: at ${settle} s, or a second after the expected screen stood if that was later;"
echo " sidebar and chat rows: from the fork to the swap of the first frame that draws them, as the client marks it;"
echo " splash lift: from the fork to the end of the launch (the splash's 2 s minimum included), and from there"
echo " to the sidebar's and the chat's rows: the client's own time after the splash;"
echo " first window: from the fork to the X server's MapNotify for the client's window;"
echo " CPU>frame: the client's CPU time, all its threads, when its first frame was swapped;"
echo " OpenGL is Mesa's software GL under Xvfb; network: ${ZELK_BENCH_NET:-not checked};"
echo " the call media library: $media_note)"
if [[ -n $maps ]]; then
  echo
  echo "Largest mappings by resident size, run 1 of each case (every run's smaps in $maps):"
  for f in "$maps"/*-1.smaps; do
    echo "  ${f##*/}"
    awk '
      /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anonymous]"; sub(/.*\//, "", name); next }
      /^Rss:/ { rss[name] += $2 }
      END { for (n in rss) printf "%10.1f MiB  %s\n", rss[n] / 1024, n }' "$f" | sort -k1,1nr | awk 'NR <= 20'
  done
fi
