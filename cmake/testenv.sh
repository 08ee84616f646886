#!/bin/sh
# cmake/testenv.sh [NAME=VALUE...] PROGRAM [ARGS...]: how ctest starts every test
# process. The process gets a home, a temporary folder and a runtime folder of its
# own (what it writes there, the web engine's website data and the keychain file
# included, goes when it ends), so no test reaches the real home and no two test
# processes running side by side share a folder; TZ=UTC, so times read the same on
# every machine. The NAME=VALUE pairs are set too (the build's own settings).
# Its working folder is a fresh one of its own too, not the source folder ctest
# starts it in: a path resolved against the working folder by mistake then lands
# there and goes with it, never in the checkout. Tests reach their fixtures through
# ZR_SOURCE_DIR or absolute paths.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/zrt.XXXXXX") || exit 1
mkdir -m 700 "$root/home" "$root/run" || exit 1
# Open as /tmp is: tests run as root hand folders of it to a child that became
# another user.
mkdir -m 1777 "$root/tmp" "$root/work" && chmod 755 "$root" || exit 1
# A program named by a relative path is found from the folder this was started in.
n=$# program=
for a in "$@"; do
  if [ -z "$program" ]; then
    case $a in
      *=*) ;;
      /*) program=$a ;;
      */*) a=$PWD/$a program=$a ;;
      *) program=$a ;;
    esac
  fi
  set -- "$@" "$a"
done
shift "$n"
cd "$root/work" || exit 1
# The folders XDG names default to the home's; a value from outside would lead back
# to the real one. The cache folder is named outright, at its default: Mesa (under
# the web engine and its X server) finds its shader cache through XDG_CACHE_HOME or
# else the password file's home, never HOME.
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
# ZR_TEST_PROCESS names the test process to scripts/leftovers, which names a process
# still running after the run by the test that started it.
HOME=$root/home TMPDIR=$root/tmp XDG_RUNTIME_DIR=$root/run XDG_CACHE_HOME=$root/home/.cache TZ=UTC \
  ZR_TEST_PROCESS="$*" env "$@"
rc=$?
rm -rf "$root"
# A program ended by a signal ends this one by the same signal, so ctest reports
# the crash as such.
if [ "$rc" -gt 128 ]; then
  kill -s "$(kill -l "$rc")" $$
fi
exit $rc
