# A user who may not write to /Applications, running the installer from a disk image that
# user attached: the placement falls back to the installed administrator helper through
# pkexec and polkit, first into an empty /Applications, then replacing that copy (which the
# first run started, as the user) with a newer one. The helper takes a request, never a
# command.
. "$(dirname "$0")/../lib.sh"

user=corvane-user
useradd --create-home --shell /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)
expect "/Applications is root's alone" [ "$(stat -c %U:%a /Applications)" = root:755 ]
start_polkit "$user"
helper=/usr/libexec/install-corvane/place-corvane
expect "the helper is installed where only root may change it" \
  [ "$(stat -c %U:%a "$helper" "$(dirname "$helper")")" = "root:755
root:755" ]
make_authority
KEEP_BUNDLES=1 make_release 2.0
# With a delta from the copy it replaces, which only the user's own placement may take.
make_delta_release 2.0 3.0
make_release 4.0
KEEP_BUNDLES=1 make_release 5.0
make_delta_release 5.0 6.0
start_server

# The installer in an image, as in the disk image scenario, attached by the user: root may
# not even look inside it.
staging=$E2E/installer-image
make_installer_bundle "$staging"
mksquashfs "$staging" "$E2E/Install Corvane.dmg" -quiet -noappend -all-root -noI -noD -noF -noX >/dev/null
chmod 0644 "$E2E/Install Corvane.dmg"
chmod 0755 "$E2E"
volume="$home/Volumes/Install Corvane"
as_user "$user"
"${AS_USER[@]}" mkdir -p "$volume"

# run VERSION: installs VERSION as the user, from the image the user attached (the installer
# detaches it once it has exited), and checks what stands afterwards.
run() {
  local version=$1 starts_before
  starts_before=$(starts)
  write_feed "$version:Corvane-$version.dmg${2:+::$2}"
  as_user "$user"
  "${AS_USER[@]}" "$TOOLS/hdiutil" attach -nobrowse -readonly -mountpoint "$volume" "$E2E/Install Corvane.dmg"
  expect "the user attached the installer's image" [ "$(squashfs_mounts)" -eq 1 ]
  expect "root cannot read inside it" eval '! ls "$volume/Install Corvane.app" > /dev/null 2>&1'
  run_installer_as "$user" "$volume/Install Corvane.app/Contents/MacOS/install-corvane"
  expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
  expect "the installer's image is detached after it exited" eventually 10 eval '[ "$(squashfs_mounts)" -eq 0 ]'
  expect "version $version is installed" [ "$(installed_version /Applications/Corvane.app)" = "$version" ]
  expect "the administrator put it there, owned by root" \
    [ -z "$(find /Applications/Corvane.app ! -user root)" ]
  expect "nothing in it is writable by others or takes rights" \
    [ -z "$(find /Applications/Corvane.app ! -type l \( -perm /022 -o -perm /6000 \))" ]
  expect "no staging copy is left" [ ! -e /Applications/.Corvane-installing.app ]
  expect "no backup is left" [ ! -e "/Applications/Corvane (previous).app" ]
  expect "the helper left nothing of its own" [ -z "$(ls -d /var/tmp/place-corvane.* 2>/dev/null)" ]
  expect "the new copy is started" wait_starts $((starts_before + 1))
  expect "it runs as the user, not as the administrator" \
    [ "$(stat -c %U "/proc/$(started_pid $((starts_before + 1)))")" = "$user" ]
}

step "fresh install"
run 2.0
step "replacing the copy, which is running"
run 3.0 2.0=Corvane-3.0-from-2.0.delta
expect "the running copy was asked to quit" grep -q '^term ' "$RECORD"
expect "the administrator's path took the full image, not the delta" \
  eval '[ "$(requests_for /files/Corvane-3.0-from-2.0.delta)" -eq 0 ] && [ "$(requests_for /files/Corvane-3.0.dmg)" -eq 1 ]'
expect "nothing went to the user's Trash" [ -z "$(ls -A "$home/.local/share/Trash/files" 2>/dev/null)" ]
step "replacing it from a feed that announces no length"
FEED_LENGTH= run 4.0
step "replacing it from a signed feed whose image signature has blanks around it and no padding"
FEED_SIGNED=1 FEED_SIGNATURE_LOOSE=1 run 5.0
expect "the feed carried its signature" grep -q '^<!-- sparkle-signatures:$' "$SERVE$FEED_PATH"

# A shared folder with the sticky bit, and root's copy in it open to everyone: the user may
# write both, so the delta is taken, yet only root may move the copy. Placement then needs
# the administrator, whose helper checks a full image, never the delta's bundle.
step "the delta's bundle turns out to need the administrator"
chmod 1777 /Applications
chmod 0777 /Applications/Corvane.app
run 6.0 5.0=Corvane-6.0-from-5.0.delta
expect "the delta was taken first, then the full image for the administrator" \
  eval '[ "$(requests_for /files/Corvane-6.0-from-5.0.delta)" -eq 1 ] && [ "$(requests_for /files/Corvane-6.0.dmg)" -eq 1 ]'
expect "the installed tree is 6.0's bundle" diff -r "$SITE/bundles/6.0/Corvane.app" /Applications/Corvane.app
expect "no work directory is left in the shared folder" [ -z "$(ls -A /Applications | grep -vx Corvane.app)" ]
chmod 0755 /Applications

step "the action runs no command"
status=0
as_user "$user"
# Through a shell that stays: pkexec serves no process whose parent is init, as this script is
# in its sandbox.
"${AS_USER[@]}" /bin/sh -c 'pkexec "$@"; exit $?' sh "$helper" 'id -u; echo ran' > "$E2E/pkexec.out" 2>&1 || status=$?
sed 's/^/    pkexec: /' "$E2E/pkexec.out"
expect "pkexec $helper 'id -u' fails (was $status)" [ "$status" -ne 0 ]
expect "and runs nothing" eval '! grep -qx -e 0 -e ran "$E2E/pkexec.out"'
expect "the helper says why" grep -q 'place-corvane: refused: ' "$E2E/pkexec.out"

no_leftovers
