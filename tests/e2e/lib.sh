# Shared steps of the end-to-end scenarios. Sourced inside the sandbox (as root, in a
# throw-away root with private namespaces). CORVANE_BUILD_DIR names the build tree.

set -euo pipefail

: "${CORVANE_BUILD_DIR:?}"
BIN=$CORVANE_BUILD_DIR/bin
HOST=${SANDBOX_HOST:-downloads.corvane.example}
IDENTIFIER=${CORVANE_BUNDLE_IDENTIFIER:?}
E2E=/tmp/e2e
SERVE=$E2E/serve
RECORD=$E2E/record
SERVER_LOG=$E2E/server.log
ROUTES=$E2E/routes.json
mkdir -p "$E2E" "$SERVE/downloads/desktop" "$SERVE/files"
echo '{}' > "$ROUTES"

step() { printf '  - %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }
expect() { # expect DESCRIPTION COMMAND...
  local what=$1; shift
  "$@" || fail "$what"
}

# The test authority, trusted by this root only, and the server's identity for the host.
make_authority() {
  "$BIN/release-server" --make-authority "$E2E/tls" "$HOST" 127.0.0.1
  cat "$E2E/tls/ca.pem" >> /etc/ssl/certs/ca-certificates.crt
  cp "$E2E/tls/ca.pem" /etc/ssl/certs/corvane-test-ca.pem
  ln -sf corvane-test-ca.pem "/etc/ssl/certs/$(openssl x509 -hash -noout -in "$E2E/tls/ca.pem").0"
}

# make_bundle PATH VERSION: a sample Corvane bundle whose program records into $RECORD.
make_bundle() {
  local bundle=$1 version=$2
  mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
  cp "$BIN/sample-corvane" "$bundle/Contents/MacOS/Corvane"
  cat > "$bundle/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>$IDENTIFIER</string>
  <key>CFBundleExecutable</key><string>Corvane</string>
  <key>CFBundleShortVersionString</key><string>$version</string>
  <key>CFBundleVersion</key><string>$version</string>
</dict>
</plist>
PLIST
  echo "$version" > "$bundle/Contents/Resources/version.txt"
}

# make_release VERSION [NAME]: an image of a bundle of that version, served at /files/NAME.
make_release() {
  local version=$1 name=${2:-Corvane-$1.dmg}
  local staging=$E2E/staging-$version
  rm -rf "$staging"
  make_bundle "$staging/Corvane.app" "$version"
  mksquashfs "$staging" "$SERVE/files/$name" -quiet -noappend -all-root >/dev/null
  rm -rf "$staging"
}

signature_of() { "$BIN/sign-release" "$CORVANE_BUILD_DIR/release-key/private.key" "$1"; }

# write_feed ITEM...: each ITEM is VERSION:FILE-NAME[:MINIMUM-SYSTEM-VERSION]
write_feed() {
  local feed=$SERVE/downloads/desktop/appcast.xml item version name minimum file
  {
    echo '<?xml version="1.0" encoding="utf-8"?>'
    echo '<rss version="2.0" xmlns:sparkle="http://corvane.example/xml-namespaces/sparkle">'
    echo '<channel><title>Corvane</title>'
    for item in "$@"; do
      IFS=: read -r version name minimum <<<"$item"
      file=$SERVE/files/$name
      echo "<item><title>Corvane $version</title>"
      echo "  <sparkle:version>$version</sparkle:version>"
      [ -n "$minimum" ] && echo "  <sparkle:minimumSystemVersion>$minimum</sparkle:minimumSystemVersion>"
      echo "  <enclosure url=\"https://$HOST/files/$name\" length=\"$(stat -c %s "$file")\""
      echo "    type=\"application/octet-stream\" sparkle:edSignature=\"$(signature_of "$file")\"/>"
      echo "</item>"
    done
    echo '</channel></rss>'
  } > "$feed"
}

# routes JSON: what the server does for paths (see release-server).
routes() { printf '%s\n' "$1" > "$ROUTES"; }

start_server() {
  "$BIN/release-server" --listen 127.0.0.1:443 --certificate "$E2E/tls/server.pem" \
    --key "$E2E/tls/server.key" --root "$SERVE" --routes "$ROUTES" --log "$SERVER_LOG" \
    > "$E2E/server.out" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 100); do
    grep -q listening "$E2E/server.out" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "the release server did not start: $(cat "$E2E/server.out")"
}

requests_for() { grep -c " $1 " "$SERVER_LOG" 2>/dev/null || true; }

# run_installer [ENV=VALUE...]: the production binary, unmodified, on the offscreen platform;
# its exit status goes to INSTALLER_STATUS.
run_installer() {
  INSTALLER_STATUS=0
  env QT_QPA_PLATFORM=offscreen SAMPLE_CORVANE_RECORD="$RECORD" "$@" \
    timeout 120 "$BIN/install-corvane" > "$E2E/installer.out" 2>&1 || INSTALLER_STATUS=$?
}

installed_version() { cat "$1/Contents/Resources/version.txt" 2>/dev/null || echo none; }

# starts: how many times a sample program has started so far.
starts() { grep -c '^started ' "$RECORD" 2>/dev/null || true; }

# wait_starts N: until the sample program has started N times (a started copy runs detached).
wait_starts() {
  for _ in $(seq 200); do
    [ "$(starts)" -ge "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

squashfs_mounts() { grep -c 'fuse.squashfuse' /proc/self/mountinfo || true; }

no_leftovers() {
  [ "$(squashfs_mounts)" -eq 0 ] || fail "a disk image stays mounted"
  local left
  left=$(find /Applications /root/Applications /root/.cache /var/tmp /tmp -maxdepth 2 -name '.install-corvane-*' 2>/dev/null)
  [ -z "$left" ] || fail "work directories left: $left"
}
