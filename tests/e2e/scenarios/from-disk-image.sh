# The installer started from an attached disk image: it installs, and once it has exited the
# deferred script detaches its image.
. "$(dirname "$0")/../lib.sh"

# The image holds the installer as a bundle (make_installer_bundle).
volume="/Volumes/Install Corvane"
staging=$E2E/installer-image
make_installer_bundle "$staging"
# Uncompressed: squashing the program takes seconds.
mksquashfs "$staging" "$E2E/Install Corvane.dmg" -quiet -noappend -all-root -noI -noD -noF -noX >/dev/null
mkdir -p "$volume"
"$TOOLS/hdiutil" attach -nobrowse -readonly -mountpoint "$volume" "$E2E/Install Corvane.dmg"
expect "the installer's image is attached" [ "$(squashfs_mounts)" -eq 1 ]

make_authority
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg"
start_server

run_installer "$volume/Install Corvane.app/Contents/MacOS/install-corvane"
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "version 2.0 is installed" [ "$(installed_version /Applications/Corvane.app)" = 2.0 ]
expect "the new copy is started" wait_starts 1
expect "the installer's image is detached after it exited" eventually 10 eval '[ "$(squashfs_mounts)" -eq 0 ]'
expect "the volume's folder is empty again" [ -z "$(ls -A "$volume")" ]
no_leftovers
