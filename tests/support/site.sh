# The release site shared by the end-to-end tests and the whole-run benchmarks, sourced inside
# the sandbox (tests/e2e/sandbox): a test authority that only this throw-away root trusts,
# sample bundles, their images and a signed feed under $SERVE, the sample program's record
# of its starts, and the timing helpers. The sourcing script sets SITE (the site's folder);
# CORVANE_BUILD_DIR names the build tree.

set -euo pipefail

: "${CORVANE_BUILD_DIR:?}" "${SITE:?}"
BIN=$CORVANE_BUILD_DIR/bin
HOST=${SANDBOX_HOST:-downloads.corvane.example}
IDENTIFIER=${CORVANE_BUNDLE_IDENTIFIER:?}
SERVE=$SITE/serve
FEED_PATH=/downloads/desktop/appcast.xml
# Every copy started, by the installer or by hand, records its start here.
RECORD=$SITE/record
mkdir -p "$SITE" "$SERVE/downloads/desktop" "$SERVE/files"
# Copies run by another user record here too.
: > "$RECORD"
chmod 0666 "$RECORD"

fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

# eventually SECONDS COMMAND...: until COMMAND succeeds, at most that long.
eventually() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# make_authority: the test authority ($SITE/tls: ca.pem, and server.pem and server.key for
# the feed's host), trusted by this root only.
make_authority() {
  local tls=$SITE/tls
  "$BIN/release-server" --make-authority "$tls" "$HOST" 127.0.0.1
  cat "$tls/ca.pem" >> /etc/ssl/certs/ca-certificates.crt
  cp "$tls/ca.pem" /etc/ssl/certs/corvane-test-ca.pem
  ln -sf corvane-test-ca.pem "/etc/ssl/certs/$(openssl x509 -hash -noout -in "$tls/ca.pem").0"
}

# write_info_plist BUNDLE IDENTIFIER EXECUTABLE VERSION
write_info_plist() {
  cat > "$1/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>$2</string>
  <key>CFBundleExecutable</key><string>$3</string>
  <key>CFBundleShortVersionString</key><string>$4</string>
  <key>CFBundleVersion</key><string>$4</string>
</dict>
</plist>
PLIST
}

# make_bundle PATH VERSION [MIB]: a sample Corvane bundle whose program records into $RECORD,
# with MIB of random (incompressible) content laid out as an application's: seven eighths in
# a dozen large files, the rest in 32 KiB files over 32 folders.
make_bundle() {
  local bundle=$1 version=$2 mib=${3:-0} i
  mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
  cp "$BIN/sample-corvane" "$bundle/Contents/MacOS/Corvane"
  write_info_plist "$bundle" "$IDENTIFIER" Corvane "$version"
  echo "$version" > "$bundle/Contents/Resources/version.txt"
  # BUNDLE_PADDING_MB: that much more, the same bytes in every bundle and incompressible, to
  # make every copy of it take its time.
  if [ -n "${BUNDLE_PADDING_MB:-}" ]; then
    { openssl enc -aes-128-ctr -nosalt -pass pass:corvane -pbkdf2 < /dev/zero 2>/dev/null || true; } \
      | head -c "${BUNDLE_PADDING_MB}M" > "$bundle/Contents/Resources/padding"
  fi
  [ "$mib" -gt 0 ] || return 0
  local large=$((mib * 1024 * 7 / 8 / 12)) small=$((mib * 1024 / 8 / 32))
  mkdir -p "$bundle/Contents/Frameworks"
  for i in $(seq 12); do
    head -c "${large}K" /dev/urandom > "$bundle/Contents/Frameworks/Library$i.so"
  done
  for i in $(seq 0 $((small - 1))); do
    mkdir -p "$bundle/Contents/Resources/$((i % 32))"
    head -c 32K /dev/urandom > "$bundle/Contents/Resources/$((i % 32))/item$i.dat"
  done
  ln -s Frameworks/Library1.so "$bundle/Contents/current"
}

# make_release VERSION [MIB]: an image of such a bundle, served at /files/Corvane-VERSION.dmg.
# With KEEP_BUNDLES set, the bundle stays at $SITE/bundles/VERSION/Corvane.app.
make_release() {
  local version=$1 staging=$SITE/staging-$1
  rm -rf "$staging"
  make_bundle "$staging/Corvane.app" "$version" "${2:-0}"
  publish_bundle "$staging" "$version"
}

# publish_bundle FOLDER VERSION: the image of FOLDER/Corvane.app; FOLDER is used up.
publish_bundle() {
  mksquashfs "$1" "$SERVE/files/Corvane-$2.dmg" -quiet -no-progress -noappend -all-root >/dev/null
  if [ -n "${KEEP_BUNDLES:-}" ]; then
    rm -rf "$SITE/bundles/$2"
    mkdir -p "$SITE/bundles"
    mv "$1" "$SITE/bundles/$2"
  else
    rm -rf "$1"
  fi
}

# make_delta_release OLD NEW [COMMAND...]: release NEW made from OLD's kept bundle, with
# COMMAND run in the new bundle's folder to change it, and the delta from OLD to NEW served at
# /files/Corvane-NEW-from-OLD.delta (give it to write_feed as NEW:...:OLD=that name).
make_delta_release() {
  local old=$1 new=$2 staging=$SITE/staging-$2
  shift 2
  rm -rf "$staging"
  mkdir -p "$staging"
  cp -a "$SITE/bundles/$old/Corvane.app" "$staging/"
  write_info_plist "$staging/Corvane.app" "$IDENTIFIER" Corvane "$new"
  echo "$new" > "$staging/Corvane.app/Contents/Resources/version.txt"
  [ $# -eq 0 ] || (cd "$staging/Corvane.app" && "$@")
  "$BIN/make-delta" "$SITE/bundles/$old/Corvane.app" "$staging/Corvane.app" "$SERVE/files/Corvane-$new-from-$old.delta"
  KEEP_BUNDLES=1 publish_bundle "$staging" "$new"
}

signature_of() { "$BIN/sign-release" "$CORVANE_BUILD_DIR/release-key/private.key" "$1"; }

# write_feed ITEM...: each ITEM is VERSION:FILE-NAME[:MINIMUM-SYSTEM-VERSION[:DELTAS]], the file
# name written into the address as it is; DELTAS are FROM=FILE-NAME pairs separated by commas.
# With FEED_LENGTH set, the enclosures announce that length instead of the file's (none when it
# is empty), as some publishers write them. DELTA_SIGNED_FILE, when set, is the file whose
# signature the deltas carry instead of their own. With FEED_SIGNATURE_LOOSE set, the
# signatures are written with blanks around them and without their base64 padding, as some
# publishers' tools leave them. With FEED_SIGNED set, the feed ends with the publisher's
# signature of it.
write_feed() {
  local feed=$SERVE$FEED_PATH item version name minimum deltas delta file length signature
  {
    echo '<?xml version="1.0" encoding="utf-8"?>'
    echo '<rss version="2.0" xmlns:sparkle="http://corvane.example/xml-namespaces/sparkle">'
    echo '<channel><title>Corvane</title>'
    for item in "$@"; do
      IFS=: read -r version name minimum deltas <<<"$item"
      file=$SERVE/files/$name
      echo "<item><title>Corvane $version</title>"
      echo "  <sparkle:version>$version</sparkle:version>"
      [ -n "$minimum" ] && echo "  <sparkle:minimumSystemVersion>$minimum</sparkle:minimumSystemVersion>"
      length=${FEED_LENGTH-$(stat -c %s "$file")}
      signature=$(signature_of "$file")
      [ -n "${FEED_SIGNATURE_LOOSE-}" ] && signature="  ${signature%%=*} "
      echo "  <enclosure url=\"https://$HOST/files/$name\"${length:+ length=\"$length\"}"
      echo "    type=\"application/octet-stream\" sparkle:edSignature=\"$signature\"/>"
      if [ -n "$deltas" ]; then
        echo "  <sparkle:deltas>"
        for delta in ${deltas//,/ }; do
          file=$SERVE/files/${delta#*=}
          echo "    <enclosure url=\"https://$HOST/files/${delta#*=}\" sparkle:deltaFrom=\"${delta%%=*}\""
          echo "      length=\"$(stat -c %s "$file")\" sparkle:edSignature=\"$(signature_of "${DELTA_SIGNED_FILE:-$file}")\"/>"
        done
        echo "  </sparkle:deltas>"
      fi
      echo "</item>"
    done
    echo '</channel></rss>'
  } > "$feed"
  if [ -n "${FEED_SIGNED-}" ]; then
    "$BIN/sign-release" --feed "$CORVANE_BUILD_DIR/release-key/private.key" "$feed" > "$feed.signed"
    mv "$feed.signed" "$feed"
  fi
}

# starts: how many times a sample program has started so far.
starts() { grep -c '^started ' "$RECORD" 2>/dev/null || true; }

# wait_starts N: until the sample program has started N times in all (a started copy runs
# detached).
wait_starts() { eventually 10 eval '[ "$(starts)" -ge '"$1"' ]'; }

# timed FILE COMMAND...: runs COMMAND and appends its wall-clock seconds to FILE; its status.
timed() {
  local file=$1 start end status=0
  shift
  start=$EPOCHREALTIME
  "$@" || status=$?
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }' >> "$file"
  return $status
}

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
