# The one way the scripts start an X server of their own: Xvfb picks a free display itself
# (-displayfd) and says which once it accepts clients, so runs side by side never collide and no
# one waits on a guess. Source this file, then:
#   xvfb_start [WIDTHxHEIGHTxDEPTH]   starts it and exports DISPLAY; fails when it did not start
#   xvfb_stop                         ends it (again: nothing)
xvfb_pid=

xvfb_start() {
  local screen=${1:-1280x1024x24} dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/pryl-xvfb.XXXXXX") || return 1
  # -noreset: otherwise the server starts over each time its last client leaves, and a client
  # that comes while it does is turned away.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb_pid=$!
  local _
  # It says so within a second; the bound, a minute, is for a machine that is very busy.
  for _ in $(seq 1200); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$dir/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    xvfb_stop
    rm -rf "$dir"
    return 1
  fi
  export DISPLAY=":$(head -n1 "$dir/display")"
  rm -rf "$dir"
}

xvfb_stop() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  fi
}
