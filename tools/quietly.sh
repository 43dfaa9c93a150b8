# Shell helpers of tools/test and tools/demo: a long step's output goes to a log file, and the
# terminal shows what runs, a dot every two seconds while it does, and how long it took.
# Source it with $log set to the log file.

# quietly WHAT COMMAND...: runs COMMAND with its output appended to $log.
quietly() {
  local what=$1
  shift
  local start=$SECONDS
  printf '%s ' "$what"
  (while sleep 2; do printf '.'; done) &
  local dots=$!
  "$@" >>"$log" 2>&1
  local status=$?
  kill "$dots" 2>/dev/null
  wait "$dots" 2>/dev/null
  printf ' %d s\n' $((SECONDS - start))
  return $status
}

# The compiler's own messages in $log (every line but the build's progress lines).
compiler_messages() {
  grep -v -E '^\[ *[0-9]+%\]|^-- |^Consolidate compiler generated dependencies|^gmake|^make' "$log"
}

# Shows each compiler warning of the build in $log, with its context; false when there is none.
show_warnings() {
  grep -q -E 'warning:' "$log" || return 1
  echo "The build printed compiler warnings:"
  compiler_messages
  return 0
}
