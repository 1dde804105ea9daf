# Inside the sandbox: installs the package (PATH.deb) where /Applications is missing, then
# installs Corvane with the installed program, which finds its tools where the package put
# them.
. "$(dirname "$0")/../e2e/lib.sh"
deb=$1

umount /Applications
rmdir /Applications
dpkg -i "$deb" > "$E2E/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$E2E/dpkg.log")"
expect "/Applications is made, root's, mode 0755 (is: $(stat -c '%U:%G %a %F' /Applications))" \
  [ "$(stat -c '%U:%G %a %F' /Applications)" = "root:root 755 directory" ]

make_authority
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg"
start_server
run_installer /usr/bin/install-corvane
expect "the installed program exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "version 2.0 is installed" [ "$(installed_version /Applications/Corvane.app)" = 2.0 ]
expect "the new copy is started" wait_starts 1
no_leftovers

# An existing folder is left as it is, and installing again does not stumble on it.
chmod 0775 /Applications
dpkg -i "$deb" > "$E2E/dpkg.log" 2>&1 || fail "installing again failed: $(cat "$E2E/dpkg.log")"
expect "postinst left the existing /Applications alone" [ "$(stat -c %a /Applications)" = 775 ]
