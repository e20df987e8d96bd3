#!/bin/sh
# stdout-to.sh FILE COMMAND...: runs COMMAND with its standard output in FILE.
# The web module's link (emcc passes no --Map to wasm-ld) prints the files it
# read with --trace; this keeps them as its link map (cmake/PdtNotices.cmake).
out=$1
shift
exec "$@" >"$out"
