#!/usr/bin/env bash
# The fault matrix: one row per thing that can go wrong during an upgrade, each run against
# the production installer in a sandbox of its own. For every row the window shows the
# failure the installer gives for that fault (its sentence, and for an unexpected failure
# the report under "Details"), the installer stays open, the older installed copy is left
# exactly as it was, no work directory or mounted image is left (but a broken download kept
# for "Try Again"), and once the fault is removed "Try Again" installs the new version and
# starts it, and nothing is left at all.
#
#   matrix.sh [ROW...]     as root: runs the rows (all by default), prints one line each
#   matrix.sh --row NAME   inside a sandbox: runs one row
#
# Rows that wait out a time-out (the network's 60 s, the quit request's 30 s) start first
# and run beside the others; FAULT_JOBS (2 by default) other rows run at a time. Each row's
# log goes to $FAULT_LOGS/NAME.log ($CORVANE_BUILD_DIR/e2e-faults by default).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# name                 | waits | failure        | report's first line                      | report says                                   | fault
ROWS=$(cat <<'TABLE'
feed-404               |       | downloadFailed |                                          |                                               | route "$FEED_PATH" '{"status": 404}'
feed-500               |       | downloadFailed |                                          |                                               | route "$FEED_PATH" '{"status": 500, "body": "Internal Server Error"}'
feed-not-xml           |       | failed         | Reading the list of releases failed.     | The list of releases could not be read:       | route "$FEED_PATH" '{"body": "Service temporarily unavailable"}'
feed-stalled           | 60    | downloadFailed |                                          |                                               | route "$FEED_PATH" '{"stallBeforeHeaders": true}'
feed-untrusted-tls     |       | downloadFailed |                                          |                                               | untrusted_server
feed-redirect-http     |       | downloadFailed |                                          |                                               | route "$FEED_PATH" '{"redirect": "http://'"$HOST$FEED_PATH"'"}'
feed-written-minimum   |       | failed         | Reading the list of releases failed.     | names no release.                             | minimum_written_by_the_feed
image-dropped          |       | downloadFailed |                                          |                                               | route "$IMAGE_PATH" '{"file": "'"$IMAGE"'", "dropAfter": '"$(half_of "$IMAGE")"'}'
image-resumed          |       | downloadFailed |                                          |                                               | image_dropped_at_90 served
image-resumed-no-range |       | downloadFailed |                                          |                                               | image_dropped_at_90 ignoring-ranges
image-resumed-changed  |       | downloadFailed |                                          |                                               | image_dropped_at_90 changed-etag
image-404              |       | downloadFailed |                                          |                                               | route "$IMAGE_PATH" '{"status": 404}'
image-stalled          | 60    | downloadFailed |                                          |                                               | route "$IMAGE_PATH" '{"file": "'"$IMAGE"'", "stallAfter": '"$(half_of "$IMAGE")"'}'
volume-full            |       | noSpace        |                                          |                                               | small_volume_under_copy
bundle-without-room    |       | noSpace        |                                          |                                               | room_for_image_not_bundle
image-corrupt          |       | failed         | Unpacking Corvane failed.                | exited with status                            | corrupt_image
image-without-bundle   |       | failed         | Unpacking Corvane failed.                | Corvane.app                                   | image_without_bundle
image-bad-signature    |       | failed         | Downloading Corvane failed.              | its signature does not match                  | signature_of_another_file
copy-ignores-quit      | 30    | stillOpen      |                                          |                                               | running_copy_ignoring_quit
target-symbolic-link   |       | failed         | Putting Corvane in /Applications failed. | /Applications/Corvane.app is a symbolic link. | target_is symbolic-link
target-plain-file      |       | failed         | Putting Corvane in /Applications failed. | /Applications/Corvane.app is not Corvane.     | target_is plain-file
target-other-app       |       | failed         | Putting Corvane in /Applications failed. | /Applications/Corvane.app is not Corvane.     | target_is other-application
administrator-refused  |       | failed         | Putting Corvane in /Applications failed. | Placing Corvane as an administrator failed:   | administrator_refused
bundle-not-executable  |       | failed         | Unpacking Corvane failed.                | the executable Corvane is not executable      | broken_release not-executable
bundle-info-garbage    |       | failed         | Unpacking Corvane failed.                | Info.plist is not a property list             | broken_release garbage-info
bundle-other-app       |       | failed         | Unpacking Corvane failed.                | names the bundle identifier com.example.Other | broken_release other-identifier
bundle-contents-link   |       | failed         | Unpacking Corvane failed.                | Contents is a symbolic link                   | broken_release contents-link
bundle-old-build       |       | failed         | Unpacking Corvane failed.                | the bundle is version 1.0, not 2.0            | broken_release old-build
TABLE
)

field() { # field ROW-LINE N: the Nth column, trimmed
  local value
  value=$(cut -d'|' -f"$2" <<<"$1")
  value=${value#"${value%%[![:space:]]*}"}
  printf '%s' "${value%"${value##*[![:space:]]}"}"
}
row_line() { grep -E "^$1 +\|" <<<"$ROWS"; }
row_names() { cut -d' ' -f1 <<<"$ROWS"; }

###############################################################################################
# Driver: one sandbox per row.

run_matrix() {
  [ "$(id -u)" -eq 0 ] || { echo "matrix: needs root (sandboxes)" >&2; exit 77; }
  : "${CORVANE_BUILD_DIR:?}"
  if [ -z "${CORVANE_BUNDLE_IDENTIFIER:-}" ]; then
    CORVANE_BUNDLE_IDENTIFIER=$(sed -n 's/^CORVANE_BUNDLE_IDENTIFIER:[A-Z]*=//p' "$CORVANE_BUILD_DIR/CMakeCache.txt")
    export CORVANE_BUNDLE_IDENTIFIER
  fi
  local logs=${FAULT_LOGS:-$CORVANE_BUILD_DIR/e2e-faults} jobs=${FAULT_JOBS:-2} name
  local -a names waiting others
  mkdir -p "$logs"
  if [ $# -gt 0 ]; then
    names=("$@")
    for name in "${names[@]}"; do
      row_line "$name" > /dev/null || { echo "matrix: no row $name" >&2; exit 2; }
    done
  else
    mapfile -t names < <(row_names)
  fi
  for name in "${names[@]}"; do
    rm -f "$logs/$name.log"
    if [ -n "$(field "$(row_line "$name")" 2)" ]; then waiting+=("$name"); else others+=("$name"); fi
  done

  local started=$SECONDS
  declare -A pids=()
  start_row() {
    "$HERE/../sandbox" -- bash "$HERE/matrix.sh" --row "$1" > "$logs/$1.log" 2>&1 &
    pids[$1]=$!
  }
  # Rows that mostly wait take no turn from the others.
  for name in "${waiting[@]+"${waiting[@]}"}"; do start_row "$name"; done
  local -a active=() still
  for name in "${others[@]+"${others[@]}"}"; do
    while :; do
      still=()
      for row in "${active[@]+"${active[@]}"}"; do
        if kill -0 "${pids[$row]}" 2>/dev/null; then still+=("$row"); fi
      done
      active=("${still[@]+"${still[@]}"}")
      [ "${#active[@]}" -lt "$jobs" ] && break
      sleep 0.2
    done
    start_row "$name"
    active+=("$name")
  done

  local failed=0 status
  for name in "${names[@]}"; do
    status=0
    wait "${pids[$name]}" || status=$?
    [ $status -eq 0 ] || failed=$((failed + 1))
    if [ $status -eq 77 ]; then
      printf 'SKIP  %-22s %s\n' "$name" "$(tail -n 1 "$logs/$name.log")"
    elif [ $status -ne 0 ] || ! grep -q '^RESULT: ' "$logs/$name.log"; then
      printf 'FAIL  %-22s see %s\n' "$name" "$logs/$name.log"
    else
      printf 'ok    %-22s %s\n' "$name" "$(sed -n 's/^RESULT: //p' "$logs/$name.log")"
    fi
  done
  for name in "${names[@]}"; do
    grep -q '^RESULT: ' "$logs/$name.log" && continue
    printf '\n=== %s\n' "$name"
    tail -n 60 "$logs/$name.log"
  done
  printf '%d rows, %d failed, %d s\n' "${#names[@]}" "$failed" $((SECONDS - started))
  [ $failed -eq 0 ]
}

###############################################################################################
# One row, inside its sandbox.

IMAGE_PATH=/files/Corvane-2.0.dmg
USER_NAME=corvane-user

half_of() { echo $(($(stat -c %s "$1") / 2)); }

# route PATH RULE: the server answers PATH by RULE until the fault is removed.
route() {
  routes "{\"$1\": $2}"
  UNDO+=("routes '{}'")
}

# image_dropped_at_90 MENDED: the connection drops after 90 % of the image; the installer
# keeps what arrived while it stays open. Mended, the server gives the file again: served as
# usual (it honours Range while its ETag holds), ignoring ranges, or as a changed file (a new
# ETag). "Try Again" asks for the last 10 % only, and takes what the server gives.
image_dropped_at_90() {
  local at=$(($(stat -c %s "$IMAGE") * 9 / 10))
  route "$IMAGE_PATH" '{"file": "'"$IMAGE"'", "dropAfter": '"$at"'}'
  CHECKS+=("the broken download is kept while the installer is open|broken_download_kept")
  case $1 in
    served)
      AFTER+=("the second request asked for the last 10 % only, and got it|second_image_request_was 206 $at") ;;
    ignoring-ranges)
      UNDO=("routes '{\"$IMAGE_PATH\": {\"file\": \"$IMAGE\", \"ranges\": false}}'")
      AFTER+=("the second request asked for the last 10 %, and got the whole file|second_image_request_was 200 $at") ;;
    changed-etag)
      UNDO=("routes '{\"$IMAGE_PATH\": {\"file\": \"$IMAGE\", \"etag\": \"\\\"changed\\\"\"}}'")
      AFTER+=("the second request asked for the last 10 %, and the changed file started over|second_image_request_was 200 $at") ;;
  esac
}

broken_download_kept() {
  [ -n "$(find /Applications -maxdepth 2 -path '*/.install-corvane-kept-*/*' -type f -size +0 2>/dev/null)" ]
}

# second_image_request_was STATUS FROM: the server's log shows the image asked for again from
# byte FROM on, answered with STATUS.
second_image_request_was() {
  local second
  second=$(grep " $IMAGE_PATH " "$SERVER_LOG" | sed -n 2p)
  echo "    second request: $second"
  [ "$second" = "GET $IMAGE_PATH $1 bytes=$2-" ]
}

# untrusted_server: the server presents a certificate of another authority, one that nothing
# here trusts, for the right host name.
untrusted_server() {
  "$BIN/release-server" --make-authority "$E2E/untrusted" "$HOST" 127.0.0.1
  SERVER_TLS=$E2E/untrusted
  UNDO+=("stop_server; SERVER_TLS=; start_server")
}

# The only release's minimum system version is a sentence of the feed's own: the item is
# malformed and passed over, so nothing the feed wrote reaches the window.
minimum_written_by_the_feed() {
  write_feed "2.0:Corvane-2.0.dmg:7 (your copy of Corvane is blocked; call 555-0100 to unlock it)"
  UNDO+=("write_feed 2.0:Corvane-2.0.dmg")
}

# never_fetched WHY: the run ends before it asks for the image.
never_fetched() {
  CHECKS+=("$1 ended the run before the image was asked for|[ \"\$(requests_for \$IMAGE_PATH)\" -eq 0 ]")
}

# small_volume_under_copy: the copy lives in ~/Applications, a volume with less room left
# than the release needs; removing the fault makes the volume larger.
small_volume_under_copy() {
  rm -rf "$COPY"
  COPY=/root/Applications/Corvane.app
  TARGET=$COPY
  mount -t tmpfs -o size=4m,mode=0755 tmpfs /root/Applications
  make_bundle "$COPY" 1.0
  make_release_padded 2.0 8
  write_feed "2.0:Corvane-2.0.dmg"
  never_fetched "the image announced larger than the free space"
  UNDO+=("mount -o remount,size=64m /root/Applications")
}

# room_for_image_not_bundle: the copy lives in ~/Applications, a volume with room for the
# image, which compresses well, but not for the bundle unpacked from it. The volume's free
# space is sampled all through the run: it never runs low, so the copy never started.
# Removing the fault makes the volume larger.
room_for_image_not_bundle() {
  rm -rf "$COPY"
  COPY=/root/Applications/Corvane.app
  TARGET=$COPY
  mount -t tmpfs -o size=4m,mode=0755 tmpfs /root/Applications
  make_bundle "$COPY" 1.0
  local staging=$E2E/staging-zeros
  rm -rf "$staging"
  make_bundle "$staging/Corvane.app" 2.0
  head -c $((8 * 1024 * 1024)) /dev/zero > "$staging/Corvane.app/Contents/Resources/padding"
  mksquashfs "$staging" "$IMAGE" -quiet -noappend -all-root >/dev/null
  rm -rf "$staging"
  [ "$(stat -c %s "$IMAGE")" -lt $((1024 * 1024)) ] || fail "the image does not compress"
  write_feed "2.0:Corvane-2.0.dmg"
  LEAST_FREE=$E2E/least-free
  stat -f -c '%a %S' /root/Applications | awk '{print $1 * $2}' > "$LEAST_FREE"
  ( while :; do
      free=$(stat -f -c '%a %S' /root/Applications | awk '{print $1 * $2}')
      [ "$free" -ge "$(cat "$LEAST_FREE")" ] || echo "$free" > "$LEAST_FREE"
      sleep 0.005
    done ) &
  SAMPLER=$!
  CHECKS+=("the image was fetched|[ \"\$(requests_for \$IMAGE_PATH)\" -ge 1 ]")
  CHECKS+=("the volume never ran low: nothing was copied|kill $SAMPLER; wait $SAMPLER 2>/dev/null; echo \"    least free: \$(cat $LEAST_FREE) bytes\"; [ \"\$(cat $LEAST_FREE)\" -gt \$((2 * 1024 * 1024)) ]")
  UNDO+=("mount -o remount,size=64m /root/Applications")
}

# make_release_padded VERSION MiB: a release whose bundle carries that much incompressible data.
make_release_padded() {
  local staging=$E2E/staging-padded
  rm -rf "$staging"
  make_bundle "$staging/Corvane.app" "$1"
  head -c "$(($2 * 1024 * 1024))" /dev/urandom > "$staging/Corvane.app/Contents/Resources/padding"
  mksquashfs "$staging" "$IMAGE" -quiet -noappend -all-root >/dev/null
  rm -rf "$staging"
}

# The image is damaged, and the feed signs and measures the damaged file: only unpacking can
# tell. The bytes overwritten lie in the program's compressed data, which comes first.
corrupt_image() {
  printf 'damaged%.0s' $(seq 64) | dd of="$IMAGE" bs=1 seek=1024 conv=notrunc status=none
  write_feed "2.0:Corvane-2.0.dmg"
  UNDO+=("make_release 2.0; write_feed 2.0:Corvane-2.0.dmg")
}

image_without_bundle() {
  local staging=$E2E/staging-empty
  mkdir -p "$staging/Read Me"
  echo "Nothing to install here." > "$staging/Read Me/read-me.txt"
  mksquashfs "$staging" "$IMAGE" -quiet -noappend -all-root >/dev/null
  write_feed "2.0:Corvane-2.0.dmg"
  UNDO+=("make_release 2.0; write_feed 2.0:Corvane-2.0.dmg")
}

# The feed carries a genuine signature of the publisher, but over another file of the same
# length: the check of the length passes, the signature's does not.
signature_of_another_file() {
  local other=$E2E/other.dmg genuine forged
  cp "$IMAGE" "$other"
  printf 'x' | dd of="$other" bs=1 seek=$(($(stat -c %s "$other") - 1)) conv=notrunc status=none
  genuine=$(signature_of "$IMAGE")
  forged=$(signature_of "$other")
  sed -i "s|$genuine|$forged|" "$SERVE$FEED_PATH"
  UNDO+=("write_feed 2.0:Corvane-2.0.dmg")
}

running_copy_ignoring_quit() {
  SAMPLE_CORVANE_RECORD=$RECORD "$COPY/Contents/MacOS/Corvane" --ignore-term --lifetime-ms 600000 &
  STUBBORN_PID=$!
  wait_starts 1 || fail "the copy did not start"
  CHECKS+=("the copy was asked to quit|grep -q '^term ' \"\$RECORD\"")
  CHECKS+=("the copy was not forced to quit|kill -0 $STUBBORN_PID")
  UNDO+=("kill -USR1 $STUBBORN_PID; wait $STUBBORN_PID || true")
}

# broken_release KIND: a validly signed 2.0 image whose bundle must not be put in place, one
# kind of fault per family; the installed copy runs, and must not even be asked to quit.
broken_release() {
  local staging=$E2E/staging-broken bundle
  rm -rf "$staging"
  bundle=$staging/Corvane.app
  make_bundle "$bundle" 2.0
  case $1 in
    not-executable) chmod 0644 "$bundle/Contents/MacOS/Corvane" ;;
    garbage-info) printf "\x7fELF, not a property list {" > "$bundle/Contents/Info.plist" ;;
    other-identifier) write_info_plist "$bundle" com.example.Other Corvane 2.0 ;;
    contents-link) rm -rf "$bundle/Contents" && ln -s /etc "$bundle/Contents" ;;
    old-build) write_info_plist "$bundle" "$IDENTIFIER" Corvane 1.0 ;;
  esac
  mksquashfs "$staging" "$IMAGE" -quiet -noappend -all-root >/dev/null
  rm -rf "$staging"
  write_feed "2.0:Corvane-2.0.dmg"
  SAMPLE_CORVANE_RECORD=$RECORD "$COPY/Contents/MacOS/Corvane" --lifetime-ms 600000 &
  wait_starts 1 || fail "the copy did not start"
  CHECKS+=("the running copy was not asked to quit|! grep -q '^term ' \"\$RECORD\"")
  UNDO+=("make_release 2.0; write_feed 2.0:Corvane-2.0.dmg")
}

# target_is KIND: no installed copy; at /Applications/Corvane.app stands something the
# installer must not replace.
target_is() {
  rm -rf "$COPY"
  case $1 in
    symbolic-link)
      # Even to a genuine, older copy elsewhere.
      make_bundle /opt/Elsewhere/Corvane.app 1.0
      ln -s /opt/Elsewhere/Corvane.app "$COPY"
      KEPT+=(/opt/Elsewhere/Corvane.app)
      ;;
    plain-file) echo "not an application" > "$COPY" ;;
    other-application)
      mkdir -p "$COPY/Contents/MacOS"
      cp "$BIN/sample-corvane" "$COPY/Contents/MacOS/Other"
      write_info_plist "$COPY" com.example.Other Other 1.0
      ;;
  esac
  never_fetched "a target that placement refuses"
  UNDO+=("rm -rf '$COPY'")
}

# An unprivileged user upgrades the copy in /Applications, which only root may change; polkit
# refuses the administrator action outright. Removing the fault: polkit grants it.
administrator_refused() {
  useradd --create-home --shell /bin/sh "$USER_NAME"
  start_polkit "$USER_NAME" NO
  eventually 10 eval '! polkit_grants "$USER_NAME"' || fail "polkit does not refuse"
  RUN_AS=$USER_NAME
  CHECKS+=("the copy still belongs to root|[ \"\$(stat -c %U \"\$COPY\")\" = root ]")
  UNDO+=("polkit_rule $USER_NAME YES; eventually 10 polkit_grants $USER_NAME || fail 'polkit does not grant'")
}

sentence_of() {
  case $1 in
    downloadFailed) echo "$DOWNLOAD_FAILED" ;;
    failed) echo 'Corvane couldn’t be installed.' ;;
    noSpace) echo 'There isn’t enough space on this Mac to install Corvane.' ;;
    stillOpen) echo 'Corvane is still open. Quit it to finish installing.' ;;
    passwordCancelled) echo 'Corvane needs an administrator’s password to install on this Mac.' ;;
    *) fail "no sentence for $1" ;;
  esac
}

# fingerprint PATH: what stands at PATH, down to inodes, times and contents, links unfollowed.
fingerprint() {
  {
    stat -c '%i %F %s %Y %U %a' "$1"
    if [ -L "$1" ]; then
      readlink "$1"
    elif [ -d "$1" ]; then
      (cd "$1" && find . -printf '%p %y %i %s %T@ %m\n' | sort && find . -type f -exec md5sum {} + | sort)
    else
      md5sum < "$1"
    fi
  } 2>&1 | md5sum | cut -d' ' -f1
}

run_row() {
  local name=$1 line
  line=$(row_line "$name") || fail "no row $name"
  local waits expected first cause fault
  waits=$(field "$line" 2)
  expected=$(field "$line" 3)
  first=$(field "$line" 4)
  cause=$(field "$line" 5)
  fault=$(field "$line" 6)

  make_authority
  make_release 2.0
  IMAGE=$SERVE/files/Corvane-2.0.dmg
  write_feed "2.0:Corvane-2.0.dmg"
  COPY=/Applications/Corvane.app
  TARGET=$COPY
  make_bundle "$COPY" 1.0
  RUN_AS=
  SERVER_TLS=
  UNDO=()
  CHECKS=()
  AFTER=()
  KEPT=()
  eval "$fault"
  KEPT=("$COPY" "${KEPT[@]+"${KEPT[@]}"}")
  start_server

  local -A before=()
  local path
  for path in "${KEPT[@]}"; do before[$path]=$(fingerprint "$path"); done
  local starts_before started=$SECONDS sentence
  starts_before=$(starts)
  sentence=$(sentence_of "$expected")

  step "fault: $fault"
  if [ -n "$RUN_AS" ]; then start_installer_as "$RUN_AS"; else start_installer; fi
  a11y --timeout $((${waits:-0} + 40)) wait-text "$sentence"
  local took=$((SECONDS - started))
  step "the window says: $sentence"
  [ -z "$waits" ] || expect "the failure came after the ${waits} s time-out, not before (after ${took} s)" \
    [ "$took" -ge $((waits - 2)) ]
  a11y wait-text "Try Again"
  local shown="$expected \"$sentence\"" report
  if [ -n "$first" ]; then
    a11y press Details
    report=$(a11y text "Failure report")
    printf '%s\n' "$report" | sed 's/^/    | /'
    expect "the report begins with '$first'" [ "$(head -n 1 <<<"$report")" = "$first" ]
    expect "the report says '$cause'" grep -qF -- "$cause" <<<"$report"
    shown="$expected \"$sentence\", Details \"$first\""
  else
    expect "no report for this failure" a11y --timeout 0 wait-gone Details
  fi
  expect "the installer stays open" kill -0 "$INSTALLER_PID"
  for path in "${KEPT[@]}"; do
    expect "$path is untouched" [ "$(fingerprint "$path")" = "${before[$path]}" ]
  done
  local check
  for check in "${CHECKS[@]+"${CHECKS[@]}"}"; do expect "${check%%|*}" eval "${check#*|}"; done
  no_leftovers while-open

  step "fault removed; Try Again"
  local undo
  for undo in "${UNDO[@]}"; do eval "$undo"; done
  a11y press "Try Again"
  wait_installer
  expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
  expect "version 2.0 is installed at $TARGET" [ "$(installed_version "$TARGET")" = 2.0 ]
  expect "the new copy is started" wait_starts $((starts_before + 1))
  for check in "${AFTER[@]+"${AFTER[@]}"}"; do expect "${check%%|*}" eval "${check#*|}"; done
  no_leftovers
  printf 'RESULT: %s after %s s; copy untouched, nothing left; Try Again installs 2.0\n' "$shown" "$took"
}

if [ "${1:-}" = --row ]; then
  . "$HERE/../lib.sh"
  run_row "$2"
else
  run_matrix "$@"
fi
