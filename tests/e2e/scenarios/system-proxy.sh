# Behind a proxy that is the only way out to the release server, the install goes through it
# as the desktop's settings say: GNOME's manual proxy, a PAC script, or https_proxy in the
# environment (naming a proxy or a PAC script). A proxy that refuses the tunnel is a failed
# download that leaves nothing behind; with no proxy anywhere the install goes direct.
. "$(dirname "$0")/../lib.sh"

make_authority
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg:5.0"
start_server
start_desktop

PROXY_LOG=$E2E/tinyproxy.log
PLAIN_ENV=("${WINDOW_ENV[@]}")

# The installer's view: the release host is where nothing answers. The proxy's own view
# (a mount namespace of its own) has it where the server is.
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$HOST" > "$E2E/proxy-hosts"
cp /etc/hosts "$E2E/direct-hosts"
printf '127.0.0.1 localhost\n127.0.0.9 %s\n' "$HOST" > /etc/hosts

# start_proxy [CONNECT-PORT]: tinyproxy on 127.0.0.1:3128, tunnelling only to that port
# (443 by default; any other has it refuse the release server with 403).
start_proxy() {
  cat > "$E2E/tinyproxy.conf" <<CONF
Port 3128
Listen 127.0.0.1
Timeout 30
MaxClients 20
LogFile "$PROXY_LOG"
LogLevel Info
ConnectPort ${1:-443}
CONF
  unshare --mount sh -c 'mount --bind "$1" /etc/hosts && exec tinyproxy -d -c "$2"' \
    sh "$E2E/proxy-hosts" "$E2E/tinyproxy.conf" > "$E2E/tinyproxy.out" 2>&1 &
  PROXY_PID=$!
  eventually 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/3128' 2>/dev/null \
    || fail "tinyproxy did not start: $(cat "$E2E/tinyproxy.out")"
}
stop_proxy() {
  kill "$PROXY_PID" 2>/dev/null || true
  wait "$PROXY_PID" 2>/dev/null || true
}
tunnels() { grep -c "CONNECT $HOST:443 " "$PROXY_LOG" 2>/dev/null || true; }

# fresh: no installed copy, nor a started one, so each run downloads.
fresh() {
  local pid
  for pid in $(grep '^started ' "$RECORD" 2>/dev/null | cut -d' ' -f3); do
    kill -USR1 "$pid" 2>/dev/null || continue
    while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
  done
  rm -rf /Applications/Corvane.app
}

# installs_through_proxy WHAT ENV...: one install with those settings, through the proxy.
installs_through_proxy() {
  local what=$1 before
  shift
  step "$what"
  fresh
  before=$(tunnels)
  WINDOW_ENV=("${PLAIN_ENV[@]}" "$@")
  run_installer
  expect "$what: the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
  expect "$what: version 2.0 is installed" [ "$(installed_version /Applications/Corvane.app)" = 2.0 ]
  # The feed and the image each went through their own tunnel.
  expect "$what: the feed and the image went through the proxy ($(($(tunnels) - before)) tunnels)" \
    [ "$(($(tunnels) - before))" -ge 2 ]
  no_leftovers
}

start_proxy

gsettings set org.gnome.system.proxy mode manual
gsettings set org.gnome.system.proxy.https host 127.0.0.1
gsettings set org.gnome.system.proxy.https port 3128
# libproxy knows a GNOME session by this.
installs_through_proxy "GNOME's manual proxy" DESKTOP_SESSION=gnome

cat > "$E2E/proxy.pac" <<PAC
function FindProxyForURL(url, host) {
  return host == "$HOST" ? "PROXY 127.0.0.1:3128" : "DIRECT";
}
PAC
gsettings set org.gnome.system.proxy mode auto
gsettings set org.gnome.system.proxy autoconfig-url "file://$E2E/proxy.pac"
installs_through_proxy "a PAC script" DESKTOP_SESSION=gnome

gsettings set org.gnome.system.proxy mode none
starts_before=$(grep -c '^started ' "$RECORD" 2>/dev/null || true)
installs_through_proxy "https_proxy in the environment" https_proxy=http://127.0.0.1:3128
# The copy notes its own start, which may come after the installer has gone.
eventually 10 eval '[ "$(grep -c "^started " "$RECORD")" -gt "$starts_before" ]' \
  || fail "the opened copy did not note its start"
# No running copy has the installer's own setting for libproxy.
copies=0
for pid in $(grep '^started ' "$RECORD" | cut -d' ' -f3); do
  [ -r "/proc/$pid/environ" ] || continue
  copies=$((copies + 1))
  expect "the opened copy gets the installer's environment as it was given" \
    bash -c '! tr "\0" "\n" < "/proc/$1/environ" | grep -q "^PX_MODULE_PATH="' sh "$pid"
done
expect "the opened copy runs" [ "$copies" -ge 1 ]
installs_through_proxy "a PAC script in the environment" "https_proxy=pac+file://$E2E/proxy.pac"

step "the proxy refuses the tunnel"
fresh
feeds=$(requests_for "$FEED_PATH")
stop_proxy
start_proxy 8443
WINDOW_ENV=("${PLAIN_ENV[@]}" https_proxy=http://127.0.0.1:3128)
start_installer
a11y wait-text "$DOWNLOAD_FAILED"
expect "the proxy was asked" [ "$(tunnels)" -ge 1 ]
expect "nothing reached the server" [ "$(requests_for "$FEED_PATH")" -eq "$feeds" ]
expect "nothing is installed" [ ! -e /Applications/Corvane.app ]
no_leftovers while-open
stop_installer

step "no proxy anywhere"
cp "$E2E/direct-hosts" /etc/hosts
before=$(tunnels)
WINDOW_ENV=("${PLAIN_ENV[@]}")
run_installer
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "version 2.0 is installed" [ "$(installed_version /Applications/Corvane.app)" = 2.0 ]
expect "nothing went through the proxy" [ "$(tunnels)" -eq "$before" ]
no_leftovers
stop_proxy
