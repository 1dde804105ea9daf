# One scenario in the user's language, sourced by a scenario after it sets:
#   LANGUAGE_LOCALE   the locale of the session (LANG), made here when glibc lacks it
#   SAYS_INSTALLING, SAYS_TITLE, SAYS_DOWNLOAD_FAILED, SAYS_FAILED, SAYS_DETAILS,
#   SAYS_TRY_AGAIN, SAYS_REPORT
#                     what the window must show, read through the accessibility tree
# The feed is missing, then broken, then mended: each sentence is read and "Try Again"
# pressed by its name in that language; the report under "Details" stays in English.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The session's locale, as a desktop of that language has it: made in the sandbox's own
# folder, so the machine needs only the locale sources.
case $LANGUAGE_LOCALE in
  C|C.UTF-8|POSIX) ;;
  *)
    locales=$E2E/locales
    mkdir -p "$locales"
    localedef --no-archive -i "${LANGUAGE_LOCALE%%.*}" -f "${LANGUAGE_LOCALE#*.}" "$locales/$LANGUAGE_LOCALE" \
      > "$E2E/localedef.out" 2>&1 || [ -e "$locales/$LANGUAGE_LOCALE/LC_MESSAGES" ] \
      || fail "the locale $LANGUAGE_LOCALE could not be made: $(cat "$E2E/localedef.out")"
    export LOCPATH=$locales
    expect "glibc takes up the locale $LANGUAGE_LOCALE" \
      [ "$(LANG=$LANGUAGE_LOCALE LC_ALL=$LANGUAGE_LOCALE locale charmap 2>/dev/null)" = UTF-8 ]
    ;;
esac
export A11Y_INSTALLING=$SAYS_INSTALLING A11Y_DETAILS=$SAYS_DETAILS

make_authority
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg"
routes '{"'"$FEED_PATH"'": {"status": 404}}'
start_server

WINDOW_ENV+=("LANG=$LANGUAGE_LOCALE" "LOCPATH=${LOCPATH:-}")
start_installer
step "the download failure, in $LANGUAGE_LOCALE"
a11y wait-text "$SAYS_DOWNLOAD_FAILED"
a11y wait-text "$SAYS_TITLE"
expect "the download failure has no report to open" a11y --timeout 0 wait-gone "$SAYS_DETAILS"

step "the feed is broken and \"$SAYS_TRY_AGAIN\" pressed"
routes '{"'"$FEED_PATH"'": {"body": "<rss><channel><item>"}}'
a11y press "$SAYS_TRY_AGAIN"
a11y wait-text "$SAYS_FAILED"
a11y press "$SAYS_DETAILS"
report=$(a11y text "$SAYS_REPORT")
expect "the report stays in English: $report" grep -q '^Reading the list of releases failed\.$' <<< "$report"
expect "the report stays in English: $report" grep -q '^Install Corvane .* (.*), macOS ' <<< "$report"

step "the feed is mended and \"$SAYS_TRY_AGAIN\" pressed"
routes '{}'
a11y press "$SAYS_TRY_AGAIN"
wait_installer
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "the feed was asked for three times" [ "$(requests_for "$FEED_PATH")" -eq 3 ]
expect "version 2.0 is installed" [ "$(installed_version /Applications/Corvane.app)" = 2.0 ]
expect "the new copy is started" wait_starts 1
no_leftovers
