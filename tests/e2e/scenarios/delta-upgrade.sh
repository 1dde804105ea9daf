# 2.0 installed in the user's folder and 2.1 published with a delta from 2.0: the upgrade
# fetches only the feed and the delta and ends with exactly 2.1's bundle. Whenever the delta
# cannot serve (the installed copy was changed, the delta is missing or wrongly signed), the
# full image is taken and 2.1 installs all the same.
. "$(dirname "$0")/../lib.sh"

installed=/root/Applications/Corvane.app
delta=/files/Corvane-2.1-from-2.0.delta
image=/files/Corvane-2.1.dmg
make_authority
KEEP_BUNDLES=1 make_release 2.0 4
# 64 KiB changed inside one file, 1 MiB added, one file renamed.
make_delta_release 2.0 2.1 sh -c '
  head -c 64K /dev/urandom | dd of=Contents/Frameworks/Library2.so bs=64K seek=2 conv=notrunc status=none
  head -c 1M /dev/urandom > Contents/Resources/added.dat
  mv Contents/Frameworks/Library3.so Contents/Frameworks/Library3-renamed.so'
write_feed "2.1:Corvane-2.1.dmg::2.0=Corvane-2.1-from-2.0.delta"
start_server

# tree FOLDER: every entry's path, type, mode and link target, and every file's hash.
tree() {
  (cd "$1" && find . -printf '%p %y %m %l\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum)
}

# upgrade WHAT: 2.0 installed afresh, then the installer run; 2.1 must stand in its place.
upgrade() {
  step "$1"
  rm -rf "$installed" && mkdir -p /root/Applications
  cp -a "$SITE/bundles/2.0/Corvane.app" "$installed"
  : > "$SERVER_LOG"
  local starts_before
  starts_before=$(starts)
  run_installer
  expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
  expect "version 2.1 replaced 2.0 in place" [ "$(installed_version "$installed")" = 2.1 ]
  expect "the installed tree is 2.1's bundle, every byte, mode and link" \
    diff <(tree "$SITE/bundles/2.1/Corvane.app") <(tree "$installed")
  expect "the new copy is started" wait_starts $((starts_before + 1))
  no_leftovers
}

upgrade "the delta from the installed 2.0"
only_feed_and_delta() {
  [ "$(requests_for "$FEED_PATH")" -eq 1 ] && [ "$(requests_for $delta)" -eq 1 ] && [ "$(wc -l < "$SERVER_LOG")" -eq 2 ]
}
expect "only the feed and the delta were asked for: $(cat "$SERVER_LOG")" only_feed_and_delta

step "one file of the installed 2.0 changed"
rm -rf "$installed" && mkdir -p /root/Applications
cp -a "$SITE/bundles/2.0/Corvane.app" "$installed"
echo "2.0 changed" >> "$installed/Contents/Resources/0/item0.dat"
: > "$SERVER_LOG"
run_installer
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "the installed tree is 2.1's bundle" diff <(tree "$SITE/bundles/2.1/Corvane.app") <(tree "$installed")
expect "the full image was taken" [ "$(requests_for $image)" -eq 1 ]
no_leftovers

routes '{"'"$delta"'": {"status": 404}}'
upgrade "the delta answers 404"
expect "the full image was taken" [ "$(requests_for $image)" -eq 1 ]
routes '{}'

DELTA_SIGNED_FILE=$SERVE$image write_feed "2.1:Corvane-2.1.dmg::2.0=Corvane-2.1-from-2.0.delta"
upgrade "the delta fails its signature"
expect "the delta was fetched" [ "$(requests_for $delta)" -eq 1 ]
expect "the full image was taken" [ "$(requests_for $image)" -eq 1 ]
