#!/bin/sh
# cmake/testenv.sh as ctest runs it: started in a source folder (here, this one), the
# test process works in a fresh, empty folder of its own beside its home and its
# temporary folder, not in the folder it was started in; a file it writes by a
# relative name (the planted fault: a path resolved against the working folder)
# lands there, not in the source folder, and goes with the process's folders; a
# program named by a relative path is still found from the folder it was started in.
set -u
here=$(cd "$(dirname "$0")" && pwd)
cd "$here" || exit 1
name="testenv-planted-$$.txt"
out=$(mktemp) || exit 1
trap 'rm -f "$out" "$here/$name"' EXIT
"$here/testenv.sh" sh -c '
  set -u
  work=$(pwd -P)
  echo "$work"
  echo planted >"$1" || exit 1
  [ "$(ls -A .)" = "$1" ] || { echo "working folder $work held more than the planted file"; exit 1; }
  root=$(dirname "$HOME")
  [ "$(dirname "$work")" = "$root" ] || { echo "working folder $work is not beside the home $HOME"; exit 1; }
  [ "$(dirname "$TMPDIR")" = "$root" ] || { echo "temporary folder $TMPDIR is not beside the home"; exit 1; }
' sh "$name" >"$out" 2>&1
rc=$?
status=0
if [ "$rc" -ne 0 ]; then
  echo "testenv_test: the process failed ($rc): $(cat "$out")" >&2
  status=1
fi
work=$(head -n 1 "$out")
if [ -e "$here/$name" ]; then
  echo "testenv_test: a relative write landed in the folder ctest started the test in ($here)" >&2
  status=1
fi
case "$work" in
  "$here"*) echo "testenv_test: the test worked in $work, inside $here" >&2; status=1 ;;
esac
if [ -n "$work" ] && [ -e "$work" ]; then
  echo "testenv_test: the working folder $work outlived the process" >&2
  status=1
fi
# A program named by a path relative to the folder it was started in is found there.
if ! "$here/testenv.sh" ./testenv.sh true; then
  echo "testenv_test: a program named by a relative path was not found" >&2
  status=1
fi
exit $status
