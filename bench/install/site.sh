# Release site for the whole-run benchmarks, sourced inside the sandbox (tests/e2e/sandbox):
# nginx as our own process on 127.0.0.1:443 with a certificate for the feed's host from a
# test authority that only this throw-away root trusts, helpers to publish a release, and the
# timing helpers. CORVANE_BUILD_DIR names the build tree.

set -euo pipefail

: "${CORVANE_BUILD_DIR:?}"
BIN=$CORVANE_BUILD_DIR/bin
HOST=${SANDBOX_HOST:-downloads.corvane.example}
IDENTIFIER=${CORVANE_BUNDLE_IDENTIFIER:-com.corvane.Corvane}
SITE=/tmp/bench-site
WWW=$SITE/www
# Every copy started, by the installer or by hand, records its start here.
export SAMPLE_CORVANE_RECORD=$SITE/record
RECORD=$SAMPLE_CORVANE_RECORD
FEED_URL=https://$HOST/downloads/desktop/appcast.xml
mkdir -p "$SITE/logs" "$WWW/downloads/desktop" "$WWW/files"
: >"$RECORD"

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# The authority and the server's identity for the host; trusted by this root alone.
make_authority() {
  local tls=$SITE/tls
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Corvane Bench CA" \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$HOST" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:%s\n' "$HOST" >"$tls/san.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
    -days 2 -extfile "$tls/san.ext" -out "$tls/server.pem" 2>/dev/null
  cat "$tls/ca.pem" >>/etc/ssl/certs/ca-certificates.crt
  cp "$tls/ca.pem" /etc/ssl/certs/corvane-bench-ca.pem
  ln -sf corvane-bench-ca.pem "/etc/ssl/certs/$(openssl x509 -hash -noout -in "$tls/ca.pem").0"
}

NGINX_PID=
start_nginx() {
  cat >"$SITE/nginx.conf" <<CONF
daemon off;
worker_processes 1;
user root;
pid $SITE/nginx.pid;
error_log $SITE/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  types { application/xml xml; application/octet-stream dmg; }
  client_body_temp_path $SITE/logs;
  proxy_temp_path $SITE/logs;
  fastcgi_temp_path $SITE/logs;
  uwsgi_temp_path $SITE/logs;
  scgi_temp_path $SITE/logs;
  server {
    listen 127.0.0.1:443 ssl;
    server_name $HOST;
    ssl_certificate $SITE/tls/server.pem;
    ssl_certificate_key $SITE/tls/server.key;
    root $WWW;
  }
}
CONF
  nginx -p "$SITE" -c "$SITE/nginx.conf" -e "$SITE/logs/error.log" &
  NGINX_PID=$!
  local tries
  for tries in $(seq 50); do
    # Any status will do (the site has no index): the server answers over TLS.
    [ "$(curl -s -o /dev/null -w '%{http_code}' "https://$HOST/" 2>/dev/null)" != 000 ] && return 0
    sleep 0.1
  done
  fail "nginx did not answer: $(cat "$SITE/logs/error.log")"
}

stop_site() {
  stop_started_copies
  if [ -n "$NGINX_PID" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
  fi
}

# make_bundle PATH VERSION [MIB]: a Corvane bundle whose program is the sample program,
# with MIB of random (incompressible) content: a dozen large files and many small ones.
make_bundle() {
  local bundle=$1 version=$2 mib=${3:-0} i
  mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
  cp "$BIN/sample-corvane" "$bundle/Contents/MacOS/Corvane"
  cat >"$bundle/Contents/Info.plist" <<PLIST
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
  [ "$mib" -gt 0 ] || return 0
  # Seven eighths in 12 large files, the rest in 32 KiB files over 32 folders.
  local large=$((mib * 1024 * 7 / 8 / 12)) small=$((mib * 1024 / 8 / 32))
  mkdir -p "$bundle/Contents/Frameworks"
  for i in $(seq 12); do
    head -c "${large}K" /dev/urandom >"$bundle/Contents/Frameworks/Library$i.so"
  done
  for i in $(seq 0 $((small - 1))); do
    mkdir -p "$bundle/Contents/Resources/$((i % 32))"
    head -c 32K /dev/urandom >"$bundle/Contents/Resources/$((i % 32))/item$i.dat"
  done
  ln -s Frameworks/Library1.so "$bundle/Contents/current"
}

# publish VERSION [MIB]: an image of such a bundle at /files/Corvane-VERSION.dmg, and a feed
# that offers it, signed with the build's development key.
publish() {
  local version=$1 mib=${2:-0} staging=$SITE/staging name=Corvane-$1.dmg
  rm -rf "$staging"
  make_bundle "$staging/Corvane.app" "$version" "$mib"
  mksquashfs "$staging" "$WWW/files/$name" -quiet -no-progress -noappend -all-root >/dev/null
  rm -rf "$staging"
  local image=$WWW/files/$name signature
  signature=$("$BIN/sign-release" "$CORVANE_BUILD_DIR/release-key/private.key" "$image")
  cat >"$WWW/downloads/desktop/appcast.xml" <<FEED
<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://corvane.example/xml-namespaces/sparkle">
<channel><title>Corvane</title>
<item><title>Corvane $version</title>
  <sparkle:version>$version</sparkle:version>
  <enclosure url="https://$HOST/files/$name" length="$(stat -c %s "$image")"
    type="application/octet-stream" sparkle:edSignature="$signature"/>
</item>
</channel></rss>
FEED
}

# The public half of the build's development key, for checks by hand.
public_key_pem() {
  openssl pkey -in "$CORVANE_BUILD_DIR/release-key/private.pem" -pubout -out "$1"
}

starts() { grep -c '^started ' "$RECORD" || true; }

# wait_starts N: until the sample program has started N times in all (it runs detached).
wait_starts() {
  local deadline=$((SECONDS + 10))
  until [ "$(starts)" -ge "$1" ]; do
    [ $SECONDS -lt $deadline ] || fail "the installed copy did not start"
    sleep 0.01
  done
}

# Ends every copy started so far (SIGUSR1 always ends the sample program) and waits for it.
stop_started_copies() {
  local pid
  for pid in $(grep '^started ' "$RECORD" 2>/dev/null | cut -d' ' -f3); do
    kill -USR1 "$pid" 2>/dev/null || continue
    while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
  done
}

# An empty /Applications on a new memory file system, as the sandbox gives.
fresh_applications() {
  stop_started_copies
  umount /Applications
  mount -t tmpfs -o mode=0755,size=1g tmpfs /Applications
}

# timed FILE COMMAND...: runs COMMAND and appends its wall-clock seconds to FILE; its status.
timed() {
  local file=$1 start end status=0
  shift
  start=$EPOCHREALTIME
  "$@" || status=$?
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }' >>"$file"
  return $status
}

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The installer on Qt's offscreen platform.
installer() {
  QT_QPA_PLATFORM=offscreen "$BIN/install-corvane" >>"$SITE/installer.out" 2>&1
}
