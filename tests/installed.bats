#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The Debian packages as installed (debian/tests/run): their version, and
# the manuals, changelog and copyright that come with the programs. The
# programs themselves are walked by the other suites.

load helpers

# The packages and the programs they install, as "PACKAGE PROGRAM".
packages=("tuskel $TUSKEL" "tuskel-mpi $TUSKEL_MPI")

@test "each package is installed at this version, with its program" {
    local package program
    for row in "${packages[@]}"; do
        read -r package program <<<"$row"
        echo "$package: $program"
        [ "$(dpkg-query -W -f='${db:Status-Status} ${Version}' "$package")" = "installed $VERSION" ]
        dpkg-query -L "$package" | grep -q -x -F "$program"
        [ -x "$program" ]
    done
}

@test "each manual lints clean and shows this version" {
    local package program manual
    for row in "${packages[@]}"; do
        read -r package program <<<"$row"
        manual=/usr/share/man/man1/${program##*/}.1.gz
        echo "$manual"
        dpkg-query -L "$package" | grep -q -x -F "$manual"
        zcat "$manual" >manual
        lint_manual manual
        mandoc -Tascii manual | sed "s/.\x08//g" | grep -q "describes ${program##*/} $VERSION\."
    done
}

@test "each package's changelog is at this version, and its copyright holds the license's holder and terms" {
    sed -n '/^Permission/,$p' "$SOURCE_DIR/LICENSE" | sed 's/^$/./; s/^/ /' >terms
    local package program doc
    for row in "${packages[@]}"; do
        read -r package program <<<"$row"
        doc=/usr/share/doc/$package
        echo "$doc"
        zcat "$doc/changelog.gz" >changelog
        [ "$(dpkg-parsechangelog -l changelog -S Version)" = "$VERSION" ]
        grep -q -x -F "$(sed -n 's/^Copyright (c) /Copyright: /p' "$SOURCE_DIR/LICENSE")" "$doc/copyright"
        sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | cmp - terms
    done
}
