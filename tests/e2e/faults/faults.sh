# The faults of the matrix, sourced by matrix.sh inside a row's sandbox. A fault is a family
# of functions named after it, called with the row's arguments:
#   FAULT ARGS...        puts the fault in place, before the server and the installer start
#   check_FAULT ARGS...  (optional) what else must hold while the window shows the failure
#   mend_FAULT ARGS...   removes the fault, before "Try Again"
# They see the row's state: IMAGE, COPY (the installed copy), TARGET (where the new version
# must end up), KEPT (paths that must stay untouched), RUN_AS (the user who runs the
# installer, root if empty) and SERVER_TLS (the server's identity, the test authority's if
# empty).

IMAGE_PATH=/files/Corvane-2.0.dmg
USER_NAME=corvane-user

# The release as it should be, signed and offered.
republish() {
  make_release 2.0
  write_feed "2.0:Corvane-2.0.dmg"
}

# image_never_fetched WHY: the run ended before it asked for the image.
image_never_fetched() {
  expect "$1 ended the run before the image was asked for" [ "$(requests_for "$IMAGE_PATH")" -eq 0 ]
}

# serves feed|image ANSWER [PERCENT]: the server answers the feed or the image so, until the
# fault is removed. PERCENT: how much of the image (of the feed for cut-at) is sent before the
# connection drops or stalls.
serves() {
  local path rule
  case $1 in
    feed) path=$FEED_PATH ;;
    image) path=$IMAGE_PATH ;;
    *) fail "serves: no path for $1" ;;
  esac
  case $2 in
    not-found) rule='{"status": 404}' ;;
    server-error) rule='{"status": 500, "body": "Internal Server Error"}' ;;
    not-xml) rule='{"body": "Service temporarily unavailable"}' ;;
    no-headers) rule='{"stallBeforeHeaders": true}' ;;
    redirect-to-http) rule='{"redirect": "http://'"$HOST$path"'"}' ;;
    dropped-at) rule='{"file": "'"$IMAGE"'", "dropAfter": '"$(part_of "$IMAGE" "$3")"'}' ;;
    stalled-at) rule='{"file": "'"$IMAGE"'", "stallAfter": '"$(part_of "$IMAGE" "$3")"'}' ;;
    # No length, and the connection closed without TLS's close_notify, as by someone on the way.
    cut-at) rule='{"file": "'"$SERVE$path"'", "announceLength": false, "closeNotify": false, "dropAfter": '"$(part_of "$SERVE$path" "$3")"'}' ;;
    *) fail "serves: no answer $2" ;;
  esac
  routes "{\"$path\": $rule}"
}
mend_serves() { routes '{}'; }

# part_of FILE PERCENT: that many bytes of FILE's length.
part_of() { echo $(($(stat -c %s "$1") * $2 / 100)); }

# image_dropped_at_90 MENDED: the connection drops after 90 % of the image; the installer
# keeps what arrived while it stays open. Mended, the server gives the file again: served as
# usual (it honours Range while its ETag holds), ignoring ranges, or as a changed file (a new
# ETag). "Try Again" asks for the last 10 % only, and takes what the server gives.
image_dropped_at_90() { serves image dropped-at 90; }
check_image_dropped_at_90() {
  expect "the broken download is kept while the installer is open" \
    test -n "$(find /Applications -maxdepth 2 -path '*/.install-corvane-kept-*/*' -type f -size +0 2>/dev/null)"
}
mend_image_dropped_at_90() {
  case $1 in
    served) routes '{}' ;;
    ignoring-ranges) routes "{\"$IMAGE_PATH\": {\"file\": \"$IMAGE\", \"ranges\": false}}" ;;
    changed-etag) routes "{\"$IMAGE_PATH\": {\"file\": \"$IMAGE\", \"etag\": \"\\\"changed\\\"\"}}" ;;
    *) fail "image_dropped_at_90: no mending $1" ;;
  esac
}

# second_image_request_was STATUS: the server's log shows the image asked for again from the
# byte where the first transfer broke off, answered with STATUS.
second_image_request_was() {
  local from second
  from=$(part_of "$IMAGE" 90)
  second=$(grep " $IMAGE_PATH " "$SERVER_LOG" | sed -n 2p)
  expect "the second request asked for bytes $from- and got $1 (it was: $second)" \
    [ "$second" = "GET $IMAGE_PATH $1 bytes=$from-" ]
}
continued_from_90() { second_image_request_was 206; }
taken_whole_from_90() { second_image_request_was 200; }

# image_kept_from_another_file: the connection drops after 90 % of another file published
# under the image's ETag (the publisher changed the file and not its tag). Mended, the server
# gives the real image under that same tag, so "Try Again" gets the rest of a file whose start
# it does not hold: the whole fails its signature check, and the same run downloads the whole
# image once more and installs it.
image_kept_from_another_file() {
  STALE=$E2E/stale.dmg
  python3 -c 'import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[7] ^= 1
open(sys.argv[2], "wb").write(data)' "$IMAGE" "$STALE"
  routes "{\"$IMAGE_PATH\": {\"file\": \"$STALE\", \"etag\": \"\\\"same\\\"\", \"dropAfter\": $(part_of "$IMAGE" 90)}}"
}
check_image_kept_from_another_file() { check_image_dropped_at_90; }
mend_image_kept_from_another_file() {
  routes "{\"$IMAGE_PATH\": {\"file\": \"$IMAGE\", \"etag\": \"\\\"same\\\"\"}}"
}
# whole_after_the_rest: the server's log shows the rest asked for and given (206), then the
# whole image asked for again without a range (200), and nothing more.
whole_after_the_rest() {
  second_image_request_was 206
  local third count
  third=$(grep " $IMAGE_PATH " "$SERVER_LOG" | sed -n 3p)
  count=$(grep -c " $IMAGE_PATH " "$SERVER_LOG")
  expect "the third request asked for the whole image and got 200 (it was: $third)" \
    [ "$third" = "GET $IMAGE_PATH 200" ]
  expect "the image was asked for three times in all (it was $count)" [ "$count" -eq 3 ]
}

# untrusted_server: the server presents a certificate of another authority, one that nothing
# here trusts, for the right host name.
untrusted_server() {
  "$BIN/release-server" --make-authority "$E2E/untrusted" "$HOST" 127.0.0.1
  SERVER_TLS=$E2E/untrusted
}
mend_untrusted_server() {
  stop_server
  SERVER_TLS=
  start_server
}

# copy_on_small_volume: the installed copy lives in ~/Applications, a volume of 4 MiB.
copy_on_small_volume() {
  rm -rf "$COPY"
  COPY=/root/Applications/Corvane.app
  TARGET=$COPY
  mount -t tmpfs -o size=4m,mode=0755 tmpfs /root/Applications
  make_bundle "$COPY" 1.0
}
mend_copy_on_small_volume() { mount -o remount,size=64m /root/Applications; }

# small_volume_under_copy: the copy's volume has less room left than the release needs;
# removing the fault makes the volume larger.
small_volume_under_copy() {
  copy_on_small_volume
  make_release_padded 2.0 8
  write_feed "2.0:Corvane-2.0.dmg"
}
check_small_volume_under_copy() { image_never_fetched "the image announced larger than the free space"; }
mend_small_volume_under_copy() { mend_copy_on_small_volume; }

# room_for_image_not_bundle: the copy's volume has room for the image, which compresses well,
# but not for the bundle unpacked from it. The volume's free space is sampled all through the
# run: it never runs low, so the copy never started. Removing the fault makes the volume larger.
room_for_image_not_bundle() {
  copy_on_small_volume
  local staging=$E2E/staging-zeros
  rm -rf "$staging"
  make_bundle "$staging/Corvane.app" 2.0
  head -c $((8 * 1024 * 1024)) /dev/zero > "$staging/Corvane.app/Contents/Resources/padding"
  mksquashfs "$staging" "$IMAGE" -quiet -noappend -all-root >/dev/null
  rm -rf "$staging"
  [ "$(stat -c %s "$IMAGE")" -lt $((1024 * 1024)) ] || fail "the image does not compress"
  write_feed "2.0:Corvane-2.0.dmg"
  LEAST_FREE=$E2E/least-free
  free_bytes /root/Applications > "$LEAST_FREE"
  ( while :; do
      free=$(free_bytes /root/Applications)
      [ "$free" -ge "$(cat "$LEAST_FREE")" ] || echo "$free" > "$LEAST_FREE"
      sleep 0.005
    done ) &
  SAMPLER=$!
}
check_room_for_image_not_bundle() {
  expect "the image was fetched" [ "$(requests_for "$IMAGE_PATH")" -ge 1 ]
  kill "$SAMPLER"
  wait "$SAMPLER" 2>/dev/null || true
  echo "    least free: $(cat "$LEAST_FREE") bytes"
  expect "the volume never ran low: nothing was copied" [ "$(cat "$LEAST_FREE")" -gt $((2 * 1024 * 1024)) ]
}
mend_room_for_image_not_bundle() { mend_copy_on_small_volume; }

free_bytes() { stat -f -c '%a %S' "$1" | awk '{print $1 * $2}'; }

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
}
mend_corrupt_image() { republish; }

image_without_bundle() {
  local staging=$E2E/staging-empty
  mkdir -p "$staging/Read Me"
  echo "Nothing to install here." > "$staging/Read Me/read-me.txt"
  mksquashfs "$staging" "$IMAGE" -quiet -noappend -all-root >/dev/null
  write_feed "2.0:Corvane-2.0.dmg"
}
mend_image_without_bundle() { republish; }

# The feed carries a genuine signature of the publisher, but over another file of the same
# length: the check of the length passes, the signature's does not.
signature_of_another_file() {
  local other=$E2E/other.dmg genuine forged
  cp "$IMAGE" "$other"
  printf 'x' | dd of="$other" bs=1 seek=$(($(stat -c %s "$other") - 1)) conv=notrunc status=none
  genuine=$(signature_of "$IMAGE")
  forged=$(signature_of "$other")
  sed -i "s|$genuine|$forged|" "$SERVE$FEED_PATH"
}
mend_signature_of_another_file() { write_feed "2.0:Corvane-2.0.dmg"; }

# running_copy_ignoring_quit: the installed copy runs and ignores the request to quit.
running_copy_ignoring_quit() {
  SAMPLE_CORVANE_RECORD=$RECORD "$COPY/Contents/MacOS/Corvane" --ignore-term --lifetime-ms 600000 &
  STUBBORN_PID=$!
  wait_starts 1 || fail "the copy did not start"
}
check_running_copy_ignoring_quit() {
  expect "the copy was asked to quit" grep -q '^term ' "$RECORD"
  expect "the copy was not forced to quit" kill -0 "$STUBBORN_PID"
}
mend_running_copy_ignoring_quit() {
  kill -USR1 "$STUBBORN_PID"
  wait "$STUBBORN_PID" || true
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
    # Root's copy of it: no other user could start it.
    closed-program) chmod 0700 "$bundle/Contents/MacOS/Corvane" ;;
    # A binary list of 100000 nested arrays, within the size bound: deep enough to exhaust the
    # stack of a reader that recurses.
    nested-info) python3 -c '
import struct, sys
n = 100000
body = bytearray(b"bplist00")
offsets = []
for i in range(n):
    offsets.append(len(body))
    body += bytes([0xA1]) + struct.pack(">I", i + 1) if i + 1 < n else bytes([0xA0])
table = len(body)
for offset in offsets:
    body += struct.pack(">I", offset)
body += bytes(6) + bytes([4, 4]) + struct.pack(">QQQ", n, 0, table)
sys.stdout.buffer.write(body)' > "$bundle/Contents/Info.plist" ;;
    *) fail "broken_release: no kind $1" ;;
  esac
  mksquashfs "$staging" "$IMAGE" -quiet -noappend -all-root >/dev/null
  rm -rf "$staging"
  write_feed "2.0:Corvane-2.0.dmg"
  SAMPLE_CORVANE_RECORD=$RECORD "$COPY/Contents/MacOS/Corvane" --lifetime-ms 600000 &
  wait_starts 1 || fail "the copy did not start"
}
check_broken_release() { ! grep -q '^term ' "$RECORD" || fail "the running copy was not asked to quit"; }
mend_broken_release() { republish; }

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
    *) fail "target_is: no kind $1" ;;
  esac
}
check_target_is() { image_never_fetched "a target that placement refuses"; }
mend_target_is() { rm -rf "$COPY"; }

# An unprivileged user upgrades the copy in /Applications, which only root may change; polkit
# refuses the administrator action outright. Removing the fault: polkit grants it. With
# "read-only-folder", the release carries a folder no one may write, as the user's unpacked
# copy then does too.
administrator_refused() {
  if [ "${1:-}" = read-only-folder ]; then
    local staging=$E2E/staging-read-only
    rm -rf "$staging"
    make_bundle "$staging/Corvane.app" 2.0
    chmod 0555 "$staging/Corvane.app/Contents/Resources"
    mksquashfs "$staging" "$IMAGE" -quiet -noappend -all-root >/dev/null
    rm -rf "$staging"
    write_feed "2.0:Corvane-2.0.dmg"
  fi
  useradd --create-home --shell /bin/sh "$USER_NAME"
  start_polkit "$USER_NAME" NO
  eventually 10 eval '! polkit_grants "$USER_NAME"' || fail "polkit does not refuse"
  RUN_AS=$USER_NAME
}
check_administrator_refused() { expect "the copy still belongs to root" [ "$(stat -c %U "$COPY")" = root ]; }
mend_administrator_refused() {
  polkit_rule "$USER_NAME" YES
  eventually 10 polkit_grants "$USER_NAME" || fail "polkit does not grant"
}
