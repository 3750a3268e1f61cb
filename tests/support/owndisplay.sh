#!/bin/bash
# Runs a suite on an X server of its own: windows, stacking, focus and what the screen shows
# are the suite's alone, whatever other suites run beside it. The server and the suite end with
# this script, also when ctest kills it at its limit. Without Xvfb the suite runs as it is.
command -v Xvfb >/dev/null || exec "$@"
# -displayfd picks a free display number and writes it once the server accepts clients;
# -noreset keeps the server as it is while no client is connected.
coproc server {
    exec setpriv --pdeathsig KILL Xvfb -displayfd 1 -nolisten tcp -noreset \
        -screen 0 1920x1080x24 </dev/null 2>/dev/null
}
number=
read -r -t 60 number <&"${server[0]}" || true
if [ -z "$number" ]; then
    echo "owndisplay.sh: Xvfb gave no display for $1" >&2
    kill -KILL "$server_PID" 2>/dev/null
    exit 1
fi
export DISPLAY=:$number
rc=0
setpriv --pdeathsig KILL -- "$@" || rc=$?
kill -TERM "$server_PID" 2>/dev/null
wait "$server_PID" 2>/dev/null
# A suite ended by a signal ends the script by the same signal, so ctest names it.
if [ "$rc" -gt 128 ]; then
    trap - "$((rc - 128))"
    kill -s "$((rc - 128))" $$
fi
exit $rc
