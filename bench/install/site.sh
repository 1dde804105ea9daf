# Release site for the whole-run benchmarks, sourced inside the sandbox (tests/e2e/sandbox):
# the site the end-to-end tests use (tests/support/site.sh), served by nginx as our own
# process on 127.0.0.1:443 for the feed's host, and helpers to publish a release.
# CORVANE_BUILD_DIR names the build tree.

set -euo pipefail

SITE=/tmp/bench-site
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/site.sh"
export SAMPLE_CORVANE_RECORD=$RECORD
FEED_URL=https://$HOST$FEED_PATH
mkdir -p "$SITE/logs"

NGINX_PID=
# NGINX_ADDRESS: the address nginx listens on (127.0.0.1 by default); NGINX_IN: a command
# prefix it runs under (a network namespace's `ip netns exec NAME`).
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
    listen ${NGINX_ADDRESS:-127.0.0.1}:443 ssl;
    server_name $HOST;
    ssl_certificate $SITE/tls/server.pem;
    ssl_certificate_key $SITE/tls/server.key;
    root $SERVE;
  }
}
CONF
  ${NGINX_IN:-} nginx -p "$SITE" -c "$SITE/nginx.conf" -e "$SITE/logs/error.log" &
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

# publish VERSION [MIB]: an image of a bundle with that much content at
# /files/Corvane-VERSION.dmg, and a feed that offers it, signed with the build's development key.
publish() {
  make_release "$1" "${2:-0}"
  write_feed "$1:Corvane-$1.dmg"
}

# The public half of the build's development key, for checks by hand.
public_key_pem() {
  openssl pkey -in "$CORVANE_BUILD_DIR/release-key/private.pem" -pubout -out "$1"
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

# The installer on Qt's offscreen platform.
installer() {
  QT_QPA_PLATFORM=offscreen "$BIN/install-corvane" >>"$SITE/installer.out" 2>&1
}
