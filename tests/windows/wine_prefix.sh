#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The wine prefixes the Windows tests run in.
#   wine_prefix.sh start PREFIX   make PREFIX once, start its server for good
#   wine_prefix.sh stop PREFIX    stop that server
# A prefix must belong to the user running wine, so each user gets their own,
# in the build tree. As root, a second one belongs to nobody (for the tests
# that need permissions to count); it lives under /tmp, which nobody can
# reach, and is named after the first. It outlives the build tree that named
# it (over a gigabyte each), so a start removes those whose build tree has
# gone: the home of each says which prefix named it.
set -euo pipefail

action=$1
prefix=$2
export WINEDEBUG=-all LC_ALL=C.UTF-8

NOBODY_HOMES=/tmp/tuskel-wine-nobody-

home_of() {
    echo "$NOBODY_HOMES$(printf %s "$1" | cksum | cut -d' ' -f1)"
}

nobody_prefix() {
    echo "$(home_of "$prefix")/prefix"
}

as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}

# Runs "$@" as the owner of the prefix in $WINEPREFIX.
as_owner() {
    if [ "${OWNER:-}" = nobody ]; then
        (cd "$(dirname "$WINEPREFIX")" && as_nobody env HOME="$PWD" "$@")
    else
        "$@"
    fi
}

start_one() {
    export WINEPREFIX=$1
    as_owner mkdir -p "$WINEPREFIX"
    # A server holding our streams would keep ctest waiting for ever. One
    # already running for the prefix (status 2), left by a run that was
    # stopped before its end, serves as well.
    local status=0
    as_owner wineserver -p </dev/null >/dev/null 2>&1 || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 2 ]
    if [ ! -f "$WINEPREFIX/.update-timestamp" ]; then
        echo "making the wine prefix $WINEPREFIX (a few seconds, once)"
        as_owner wine wineboot.exe --init </dev/null >"$WINEPREFIX.log" 2>&1 || {
            cat "$WINEPREFIX.log"
            return 1
        }
    fi
    # Otherwise wine calls every name that begins with a dot hidden; only
    # the attribute is to hide here.
    as_owner wine reg.exe add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f \
        </dev/null >/dev/null 2>&1
    # The user's folders (Desktop, Documents, Music and the like) are links
    # to the Linux home directory; empty folders take their place, so no
    # walk of c: can reach it. Wine makes them again when it updates the
    # prefix, so this is done at every start.
    as_owner find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -type l \
        -exec sh -c 'for link; do rm "$link" && mkdir "$link"; done' sh {} +
}

stop_one() {
    export WINEPREFIX=$1
    [ ! -d "$WINEPREFIX" ] || as_owner wineserver -k </dev/null >/dev/null 2>&1 || :
}

# Removes the homes of nobody's prefixes whose build tree has gone. A home
# counts as ours only where the prefix it names is the one its name comes
# from; one without that record is left alone.
remove_orphans() {
    local home named
    for home in "$NOBODY_HOMES"*; do
        [ -d "$home" ] && [ ! -L "$home" ] && [ "$(stat -c %u "$home")" = 65534 ] || continue
        [ -f "$home/named-by" ] && [ ! -L "$home/named-by" ] || continue
        named=$(cat "$home/named-by")
        [ "$(home_of "$named")" = "$home" ] && [ ! -e "$named" ] || continue
        echo "removing $home: its build tree has gone"
        OWNER=nobody stop_one "$home/prefix"
        rm -rf "$home"
    done
}

case $action in
start)
    start_one "$prefix"
    if [ "$(id -u)" = 0 ]; then
        remove_orphans
        home=$(dirname "$(nobody_prefix)")
        if [ ! -d "$home" ]; then
            mkdir -m 700 "$home"
            chown 65534:65534 "$home"
        fi
        # Refuse a place that someone else made for us.
        if [ "$(stat -c %u "$home")" != 65534 ] || [ -L "$home" ]; then
            echo "$home is not nobody's own directory: not used" >&2
            exit 1
        fi
        # Made only where nothing is (set -C: not through a link nobody left).
        [ -e "$home/named-by" ] || (set -C && printf %s "$prefix" >"$home/named-by")
        OWNER=nobody start_one "$(nobody_prefix)"
    fi
    ;;
stop)
    stop_one "$prefix"
    [ "$(id -u)" != 0 ] || OWNER=nobody stop_one "$(nobody_prefix)"
    ;;
nobody-prefix)
    nobody_prefix
    ;;
*)
    echo "usage: $0 start|stop|nobody-prefix PREFIX" >&2
    exit 2
    ;;
esac
