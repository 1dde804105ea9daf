# The checks every row of the fault matrix makes, sourced by matrix.sh inside the row's
# sandbox. They read the row's state (see faults.sh) and INSTALLER_PID.

# sentence_of FAILURE: the sentence the window shows for that failure.
sentence_of() {
  case $1 in
    downloadFailed) echo "$DOWNLOAD_FAILED" ;;
    failed) echo 'Corvane couldn’t be installed.' ;;
    noSpace) echo 'There isn’t enough space on this Mac to install Corvane.' ;;
    stillOpen) echo 'Corvane is still open. Quit it to finish installing.' ;;
    passwordCancelled) echo 'Corvane needs an administrator’s password to install on this Mac.' ;;
    *) fail "no sentence for $1" ;;
  esac
}

# fingerprint PATH: what stands at PATH, down to inodes, times and contents, links unfollowed.
fingerprint() {
  {
    stat -c '%i %F %s %Y %U %a' "$1"
    if [ -L "$1" ]; then
      readlink "$1"
    elif [ -d "$1" ]; then
      (cd "$1" && find . -printf '%p %y %i %s %T@ %m\n' | sort && find . -type f -exec md5sum {} + | sort)
    else
      md5sum < "$1"
    fi
  } 2>&1 | md5sum | cut -d' ' -f1
}

# remember_kept: the fingerprint of every path in KEPT, before the run.
declare -A KEPT_BEFORE=()
remember_kept() {
  local path
  for path in "${KEPT[@]}"; do KEPT_BEFORE[$path]=$(fingerprint "$path"); done
}

# kept_untouched: every path in KEPT is as it was before the run.
kept_untouched() {
  local path
  for path in "${KEPT[@]}"; do
    expect "$path is untouched" [ "$(fingerprint "$path")" = "${KEPT_BEFORE[$path]}" ]
  done
}

# shows_failure FAILURE [WAITS]: the window shows FAILURE's sentence and "Try Again"; with
# WAITS, no sooner than that time-out (in seconds) after the installer started at STARTED.
# TOOK: how long it took.
shows_failure() {
  local sentence
  sentence=$(sentence_of "$1")
  a11y --timeout $((${2:-0} + 40)) wait-text "$sentence"
  TOOK=$((SECONDS - STARTED))
  step "the window says: $sentence"
  [ -z "${2:-}" ] || expect "the failure came after the $2 s time-out, not before (after $TOOK s)" \
    [ "$TOOK" -ge $(($2 - 2)) ]
  a11y wait-text "Try Again"
}

# shows_report FIRST-LINE SAYS: "Details" shows the failure report, which begins with
# FIRST-LINE and holds SAYS; with FIRST-LINE empty, there is no report.
shows_report() {
  if [ -z "$1" ]; then
    expect "no report for this failure" a11y --timeout 0 wait-gone Details
    return
  fi
  local report
  a11y press Details
  report=$(a11y text "Failure report")
  printf '%s\n' "$report" | sed 's/^/    | /'
  expect "the report begins with '$1'" [ "$(head -n 1 <<<"$report")" = "$1" ]
  expect "the report says '$2'" grep -qF -- "$2" <<<"$report"
}

stays_open() { expect "the installer stays open" kill -0 "$INSTALLER_PID"; }

# try_again_installs STARTS: "Try Again" installs version 2.0 at TARGET and starts it (the
# sample program had started STARTS times before), and the installer exits 0.
try_again_installs() {
  a11y press "Try Again"
  wait_installer
  expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
  expect "version 2.0 is installed at $TARGET" [ "$(installed_version "$TARGET")" = 2.0 ]
  expect "the new copy is started" wait_starts $(($1 + 1))
}
