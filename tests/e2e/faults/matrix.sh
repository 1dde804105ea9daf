#!/usr/bin/env bash
# The fault matrix: one row per thing that can go wrong during an upgrade, each run against
# the production installer in a sandbox of its own, as the CTest test e2e.fault.ROW. For
# every row the window shows the failure the installer gives for that fault (its sentence,
# and for an unexpected failure the report under "Details"), the installer stays open, the
# older installed copy is left exactly as it was, no work directory or mounted image is
# left (but a broken download kept for "Try Again"), and once the fault is removed "Try
# Again" installs the new version and starts it, and nothing is left at all.
#
#   matrix.sh ROW     inside the sandbox (tests/e2e/sandbox): runs one row
#
# Columns: the row's name; the time-out in seconds the failure waits out, if any (such rows
# start first, see CMakeLists.txt); the failure the window shows; the report's first line
# and a part of its text, for a failure that has a report; the fault, a function of
# faults.sh and its arguments; and a function to call once "Try Again" has installed, for
# what else the row must show.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

ROWS=$(cat <<'TABLE'
# name                 | waits | failure        | report's first line                      | report says                                   | fault                            | after Try Again
feed-404               |       | downloadFailed |                                          |                                               | serves feed not-found            |
feed-500               |       | downloadFailed |                                          |                                               | serves feed server-error         |
feed-not-xml           |       | failed         | Reading the list of releases failed.     | The list of releases could not be read:       | serves feed not-xml              |
feed-cut               |       | downloadFailed |                                          |                                               | serves feed cut-at 50            |
feed-stalled           | 60    | downloadFailed |                                          |                                               | serves feed no-headers           |
feed-untrusted-tls     |       | downloadFailed |                                          |                                               | untrusted_server                 |
feed-redirect-http     |       | downloadFailed |                                          |                                               | serves feed redirect-to-http     |
image-dropped          |       | downloadFailed |                                          |                                               | serves image dropped-at 50       |
image-resumed          |       | downloadFailed |                                          |                                               | image_dropped_at_90 served           | continued_from_90
image-resumed-no-range |       | downloadFailed |                                          |                                               | image_dropped_at_90 ignoring-ranges  | taken_whole_from_90
image-resumed-changed  |       | downloadFailed |                                          |                                               | image_dropped_at_90 changed-etag     | taken_whole_from_90
image-resumed-stale    |       | downloadFailed |                                          |                                               | image_kept_from_another_file         | whole_after_the_rest
image-404              |       | downloadFailed |                                          |                                               | serves image not-found           |
image-stalled          | 60    | downloadFailed |                                          |                                               | serves image stalled-at 50       |
volume-full            |       | noSpace        |                                          |                                               | small_volume_under_copy          |
bundle-without-room    |       | noSpace        |                                          |                                               | room_for_image_not_bundle        |
image-corrupt          |       | failed         | Unpacking Corvane failed.                | exited with status                            | corrupt_image                    |
image-without-bundle   |       | failed         | Unpacking Corvane failed.                | Corvane.app                                   | image_without_bundle             |
image-bad-signature    |       | failed         | Downloading Corvane failed.              | its signature does not match                  | signature_of_another_file        |
copy-ignores-quit      | 30    | stillOpen      |                                          |                                               | running_copy_ignoring_quit       |
target-symbolic-link   |       | failed         | Putting Corvane in /Applications failed. | /Applications/Corvane.app is a symbolic link. | target_is symbolic-link          |
target-plain-file      |       | failed         | Putting Corvane in /Applications failed. | /Applications/Corvane.app is not Corvane.     | target_is plain-file             |
target-other-app       |       | failed         | Putting Corvane in /Applications failed. | /Applications/Corvane.app is not Corvane.     | target_is other-application      |
administrator-refused  |       | failed         | Putting Corvane in /Applications failed. | Placing Corvane as an administrator failed:   | administrator_refused            |
administrator-read-only-folder | | failed   | Putting Corvane in /Applications failed. | Placing Corvane as an administrator failed:   | administrator_refused read-only-folder |
bundle-not-executable  |       | failed         | Unpacking Corvane failed.                | the executable Corvane is not executable      | broken_release not-executable    |
bundle-info-garbage    |       | failed         | Unpacking Corvane failed.                | Info.plist is not a property list             | broken_release garbage-info      |
bundle-other-app       |       | failed         | Unpacking Corvane failed.                | names the bundle identifier com.example.Other | broken_release other-identifier  |
bundle-contents-link   |       | failed         | Unpacking Corvane failed.                | Contents is a symbolic link                   | broken_release contents-link     |
bundle-old-build       |       | failed         | Unpacking Corvane failed.                | the bundle is version 1.0, not 2.0            | broken_release old-build         |
bundle-closed-program  |       | failed         | Unpacking Corvane failed.                | the executable Corvane cannot be run by every user | broken_release closed-program |
bundle-info-nested     |       | failed         | Unpacking Corvane failed.                | Info.plist is not a property list             | broken_release nested-info       |
TABLE
)

trimmed() {
  local value=$1
  value=${value#"${value%%[![:space:]]*}"}
  printf '%s' "${value%"${value##*[![:space:]]}"}"
}

run_row() {
  local line
  line=$(grep -E "^$1 +\|" <<<"$ROWS") || fail "no row $1"
  local name waits failure first says fault after
  IFS='|' read -r name waits failure first says fault after <<<"$line"
  waits=$(trimmed "$waits")
  failure=$(trimmed "$failure")
  first=$(trimmed "$first")
  says=$(trimmed "$says")
  after=$(trimmed "$after")
  local -a words arguments
  read -ra words <<<"$fault"
  local family=${words[0]}
  arguments=("${words[@]:1}")

  make_authority
  make_release 2.0
  IMAGE=$SERVE/files/Corvane-2.0.dmg
  write_feed "2.0:Corvane-2.0.dmg"
  COPY=/Applications/Corvane.app
  TARGET=$COPY
  make_bundle "$COPY" 1.0
  RUN_AS=
  SERVER_TLS=
  KEPT=()
  "$family" "${arguments[@]+"${arguments[@]}"}"
  KEPT=("$COPY" "${KEPT[@]+"${KEPT[@]}"}")
  start_server
  remember_kept

  local starts_before
  starts_before=$(starts)
  step "fault: ${words[*]}"
  STARTED=$SECONDS
  if [ -n "$RUN_AS" ]; then start_installer_as "$RUN_AS"; else start_installer; fi
  shows_failure "$failure" "$waits"
  shows_report "$first" "$says"
  stays_open
  kept_untouched
  if declare -F "check_$family" > /dev/null; then
    "check_$family" "${arguments[@]+"${arguments[@]}"}"
  fi
  no_leftovers while-open

  step "fault removed; Try Again"
  "mend_$family" "${arguments[@]+"${arguments[@]}"}"
  try_again_installs "$starts_before"
  no_leftovers
  if [ -n "$after" ]; then
    step "after Try Again: $after"
    "$after"
  fi
  printf 'RESULT: %s "%s"%s after %s s; copy untouched, nothing left; Try Again installs 2.0\n' \
    "$failure" "$(sentence_of "$failure")" "${first:+, Details \"$first\"}" "$TOOK"
}

[ $# -eq 1 ] || { echo "usage: matrix.sh ROW (inside the sandbox)" >&2; exit 2; }
. "$HERE/../lib.sh"
. "$HERE/faults.sh"
. "$HERE/checks.sh"
run_row "$1"
