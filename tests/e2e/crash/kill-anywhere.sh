# Crash safety: an upgrade of a running copy is killed (SIGKILL) at random moments, and after
# every kill the copy at the destination is whole, a new run completes, and that run has
# cleared what the killed one left (its work directory, its mounted image).
#
#   kill-anywhere.sh [COUNT [SEED]]      (inside the sandbox; COUNT 100, SEED 1 by default)
#
# Kills alternate between two upgrades: as root, with the user's own rights, and as a user
# who may not write to /Applications, where the placement goes through the administrator
# helper (polkit grants it). A kill of the first kind is drawn uniformly over the measured
# length of an unkilled run; the download is sent slowly so every stage is long enough to be
# hit. A kill of the second kind kills the administrator helper itself (root's part of the
# run) at a moment drawn uniformly over its measured length, from the moment it appears, and
# then the installer. What a killed helper leaves (its staging folder beside the copy, its
# private folder and mount) the next administrator placement clears. The stage a kill hit is read from what the installer was running and what it
# left. Programs the killed installer had started (a tool, the administrator helper) are let
# finish before anything is checked, as they would before a user could start it again.
. "$(dirname "$0")/../lib.sh"

count=${1:-100}
seed=${2:-1}
user=corvane-user
copy=/Applications/Corvane.app
image=$SERVE/files/Corvane-2.0.dmg

# A bundle large enough that the administrator helper's copies and checks last long enough
# to be hit.
export BUNDLE_PADDING_MB=24
useradd --create-home --shell /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)
start_polkit "$user"
make_authority
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg"
start_server
start_desktop

# What a whole bundle of each version holds: names, kinds, modes and contents.
contents() {
  (cd "$1" 2>/dev/null && { find . -printf '%p %y %m\n' | sort; find . -type f -exec md5sum {} + | sort; }) | md5sum | cut -d' ' -f1
}
make_bundle "$E2E/reference/1.0/Corvane.app" 1.0
make_bundle "$E2E/reference/2.0/Corvane.app" 2.0
declare -A whole=([1.0]=$(contents "$E2E/reference/1.0/Corvane.app") [2.0]=$(contents "$E2E/reference/2.0/Corvane.app"))
destination_is() { [ "$(contents "$copy")" = "${whole[$1]}" ]; }

# A dozen pieces a twentieth of a second apart: the download lasts a little over half a
# second, about as long as the other stages together.
slow_download() {
  routes '{"/files/Corvane-2.0.dmg": {"file": "'"$image"'", "chunkSize": '$(($(stat -c %s "$image") / 12 + 1))', "chunkIntervalMs": 50}}'
}

# as KIND COMMAND...: runs the command as the installing user of that kind of run.
as() {
  local kind=$1; shift
  if [ "$kind" = administrator ]; then
    setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups "$@"
  else
    "$@"
  fi
}

# set_up KIND: an older copy in /Applications, running as the user who installs, quitting
# a moment after it is asked to.
set_up() {
  local kind=$1 pid
  for pid in $(grep '^started ' "$RECORD" | cut -d' ' -f3); do kill -USR1 "$pid" 2>/dev/null || true; done
  for pid in $(grep '^started ' "$RECORD" | cut -d' ' -f3); do eventually 5 process_ended "$pid" || fail "copy $pid does not end"; done
  rm -rf "$copy" "/Applications/Corvane (previous).app"
  make_bundle "$copy" 1.0
  : > "$RECORD"
  as "$kind" env SAMPLE_CORVANE_RECORD="$RECORD" "$copy/Contents/MacOS/Corvane" --quit-delay-ms 400 > /dev/null 2>&1 &
  wait_starts 1 || fail "the older copy did not start"
}

# True once the process is gone, or a zombie not yet reaped.
process_ended() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}

# The installer process itself: for a user's run, INSTALLER_PID is its session's runner.
installer_process() {
  if [ "$1" = administrator ]; then
    eventually 5 pgrep -P "$INSTALLER_PID" -x install-corvane > /dev/null || return 1
    pgrep -P "$INSTALLER_PID" -x install-corvane
  else
    echo "$INSTALLER_PID"
  fi
}

start_run() {
  if [ "$1" = administrator ]; then start_installer_as "$user"; else start_installer; fi
}

work_directories_of() {
  find /Applications "$home/.cache" /root/.cache /var/tmp /tmp -maxdepth 1 -name ".install-corvane-$1-*" 2>/dev/null || true
}

# stage PID CHILDREN: which stage the killed run was in, from the programs it was running
# (CHILDREN) and what it left, in a run of $kind. Names only are read in its work directory: root may not look
# into another user's disk image.
stage_of() {
  local pid=$1 children=$2 work names
  case " $children " in
    # pkexec becomes the helper once the action is granted.
    *" pkexec "* | *" place-corvane "*) echo placement; return ;;
    *" ditto "*) echo unpack; return ;;
  esac
  work=$(work_directories_of "$pid" | head -n 1)
  names=" $(ls -A "$work" 2>/dev/null | tr '\n' ' ')"
  if [ -z "$work" ]; then
    if destination_is 2.0; then echo hand-off; else echo feed; fi
  elif [[ $names != *" mount "* ]]; then
    echo download
  elif [ "$(squashfs_mounts)" -gt 0 ]; then
    # (The image itself stays in the work directory until the placement is done.)
    echo unpack
  elif ! destination_is 2.0; then
    echo quit
  elif [ -e "/Applications/Corvane (previous).app" ] || { [ "$kind" = own-rights ] && [[ $names == *" Corvane.app "* ]]; } \
    || [ "$(starts)" -lt 2 ]; then
    echo placement
  else
    echo hand-off
  fi
}

# Unkilled runs of each kind: proof that the set-up installs, and how long a run takes (the
# second time, when the caches are warm, as for the runs that are killed).
declare -A length
helper_length=0
helper_running() { pgrep -x place-corvane > /dev/null; }
# until_helper STATE: waits (up to a minute) until the helper is running, or gone, looking
# without pause: it runs for a fraction of a second.
until_helper() {
  local deadline=$((SECONDS + 60))
  if [ "$1" = running ]; then
    until helper_running; do [ $SECONDS -lt $deadline ] || return 1; done
  else
    while helper_running; do [ $SECONDS -lt $deadline ] || return 1; done
  fi
}
for kind in own-rights own-rights administrator administrator; do
  set_up "$kind"
  slow_download
  begin=$(date +%s.%N)
  start_run "$kind"
  if [ "$kind" = administrator ]; then
    until_helper running || fail "an unkilled $kind run starts no administrator helper"
    helper_begin=$(date +%s.%N)
    until_helper gone || fail "the administrator helper does not end"
    helper_length=$(awk -v a="$helper_begin" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
  fi
  eventually 60 process_ended "$INSTALLER_PID" || fail "an unkilled $kind run does not end"
  length[$kind]=$(awk -v a="$begin" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  INSTALLER_STATUS=0
  wait "$INSTALLER_PID" || INSTALLER_STATUS=$?
  expect "an unkilled $kind run installs (exit $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
  expect "an unkilled $kind run leaves 2.0 whole" destination_is 2.0
  A11Y_USER=
  step "an unkilled $kind run takes ${length[$kind]} s"
done
step "the administrator helper runs for ${helper_length} s"

# A run may end sooner than the measured one: a moment after its end is no moment of the
# run, so it is counted apart and another is drawn.
declare -A hits=() left=()
ended_before=0
swept=0
# What a killed administrator helper may leave.
helper_leftovers() {
  ls -d /var/tmp/place-corvane.* /Applications/.Corvane-installing.app 2>/dev/null || true
  grep ' /var/tmp/place-corvane\.' /proc/self/mountinfo || true
}
backups=0
mapfile -t fractions < <(awk -v n=$((5 * count)) -v seed="$seed" 'BEGIN { srand(seed); for (i = 0; i < n; i++) printf "%.4f\n", rand() }')
i=0
for ((draw = 0; i < count; draw++)); do
  [ $draw -lt ${#fractions[@]} ] || fail "too many runs ended before their kill: $ended_before"
  if ((i % 2)); then kind=administrator; else kind=own-rights; fi
  set_up "$kind"
  slow_download
  span=${length[$kind]}
  [ "$kind" = own-rights ] || span=$helper_length
  at=$(awk -v f="${fractions[draw]}" -v l="$span" 'BEGIN { printf "%.3f", f * l }')
  begin=$(date +%s.%N)
  start_run "$kind"
  installer=$(installer_process "$kind") || fail "no installer process"
  if [ "$kind" = administrator ]; then
    until_helper running || fail "the run starts no administrator helper"
    begin=$(date +%s.%N)
  fi
  # Counted from the start, as the measured run was.
  sleep "$(awk -v a="$begin" -v now="$(date +%s.%N)" -v at="$at" 'BEGIN { d = a + at - now; printf "%.3f", (d > 0 ? d : 0) }')"

  children=$(ps -o pid=,comm= --ppid "$installer" 2>/dev/null || true)
  finished=
  if [ "$kind" = administrator ]; then
    if helper=$(pgrep -x place-corvane) && kill -KILL $helper 2>/dev/null; then
      kill -KILL "$installer" 2>/dev/null || true
    else
      # The helper was done already: the run goes on to its end.
      eventually 60 process_ended "$installer" || fail "the run does not end"
      finished=1
    fi
  elif process_ended "$installer" || ! kill -KILL "$installer" 2>/dev/null; then
    finished=1
  fi
  status=0
  wait "$INSTALLER_PID" 2>/dev/null || status=$?
  A11Y_USER=
  # What the installer had started goes on without it; once it is done the state is settled.
  for child in $(awk '{print $1}' <<<"$children"); do
    eventually 30 process_ended "$child" || fail "program $child of the killed installer does not end"
  done
  if [ -n "$finished" ]; then
    expect "a run that ended by itself exits 0 (was $status)" [ "$status" -eq 0 ]
    expect "a run that ended by itself leaves 2.0 whole" destination_is 2.0
    no_leftovers
    ended_before=$((ended_before + 1))
    step "the $kind run ended before ${at} s"
    continue
  fi
  i=$((i + 1))
  stage=$(stage_of "$installer" "$(awk '{print $2}' <<<"$children" | tr '\n' ' ')")
  hits[$stage]=$((${hits[$stage]:-0} + 1))

  case $stage in
    feed | download | unpack | quit) expect "kill $i ($stage): the older copy is whole" destination_is 1.0 ;;
    placement) expect "kill $i ($stage): the older or the new copy is whole" eval 'destination_is 1.0 || destination_is 2.0' ;;
    hand-off) expect "kill $i ($stage): the new copy is whole" destination_is 2.0 ;;
  esac
  leftovers=$(work_directories_of "$installer")
  mounts=$(squashfs_mounts)
  what=
  [ -z "$leftovers" ] || what="its work directory"
  [ "$mounts" -eq 0 ] || what="${what:+$what and }$mounts mounted image(s)"
  [ -z "$what" ] || left[$stage]=$((${left[$stage]:-0} + 1))

  routes '{}'
  if [ "$kind" = administrator ]; then run_installer_as "$user"; else run_installer; fi
  expect "kill $i ($stage): the run after it exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
  expect "kill $i ($stage): the run after it leaves 2.0 whole" destination_is 2.0
  expect "kill $i ($stage): the killed run's work directory is gone" [ -z "$(work_directories_of "$installer")" ]
  if [ -n "$(helper_leftovers)" ]; then
    # The helper was killed after the swap: the run after it found the new copy current and
    # needed no administrator. The next one that does clears it all.
    swept=$((swept + 1))
    set_up administrator
    run_installer_as "$user"
    expect "kill $i ($stage): the next administrator placement clears what the killed helper left" \
      [ -z "$(helper_leftovers)" ]
  fi
  no_leftovers
  # The old copy under its backup name, when a kill fell between moving it aside and putting
  # it in the Trash: a next run that finds the new copy current leaves it be.
  [ ! -e "/Applications/Corvane (previous).app" ] || backups=$((backups + 1))
  printf '  kill %3d  %-13s at %5.2f of %5.2f s  %-9s  %s\n' "$i" "$kind" "$at" "$span" "$stage" \
    "$([ -n "$what" ] && echo "left $what; the next run removed it and installed" || echo "left nothing; the next run installed")"
done

echo "kills per stage (and how many of them left a work directory or a mounted image):"
for stage in feed download unpack quit placement hand-off; do
  printf '  %-10s %3d  (%d left something)\n' "$stage" "${hits[$stage]:-0}" "${left[$stage]:-0}"
done
echo "$backups kills left the older copy beside the new one as Corvane (previous).app"
echo "$ended_before drawn moments fell after the run had ended and were drawn again"
echo "$swept helper kills after the swap left its staging or private folder, cleared by the next administrator placement"
echo "all $count kills: the copy at the destination whole, the next run installed and cleared every leftover"
