# A user upgrades the copy in their own ~/Applications to a release whose program only its
# owner may run: the copy stays the user's, so the owner's bits are enough, and it installs
# and starts without any administrator.
. "$(dirname "$0")/../lib.sh"

user=corvane-user
useradd --create-home --shell /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)
make_authority
staging=$E2E/staging-owner-only
make_bundle "$staging/Corvane.app" 2.0
chmod 0700 "$staging/Corvane.app/Contents/MacOS/Corvane"
mksquashfs "$staging" "$SERVE/files/Corvane-2.0.dmg" -quiet -no-progress -noappend -all-root >/dev/null
write_feed "2.0:Corvane-2.0.dmg"
start_server

copy=$home/Applications/Corvane.app
as_user "$user"
"${AS_USER[@]}" mkdir -p "$home/Applications"
make_bundle "$copy" 1.0
chown -R "$user:" "$copy"

run_installer_as "$user"
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "version 2.0 is installed in the user's folder" [ "$(installed_version "$copy")" = 2.0 ]
expect "the copy is the user's" [ -z "$(find "$copy" ! -user "$user")" ]
expect "its program is still for its owner alone" [ "$(stat -c %a "$copy/Contents/MacOS/Corvane")" = 700 ]
expect "nothing went to /Applications" [ -z "$(ls -A /Applications)" ]
expect "the new copy is started" wait_starts 1
no_leftovers
