#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Installing, the manuals, the changelog and the license in the forms the
# Debian packages carry them (debian/), and reproducible builds. The packages
# themselves are built by dpkg-buildpackage, and checked as installed by
# installed.bats (debian/tests).

load helpers

# A tree on which an installed binary must report exactly one line.
make_fixture() {
    mkdir -p fixture/sub && echo data >fixture/sub/file && ln -s nowhere fixture/dangling
}

# The manuals this build makes.
manuals() {
    echo tuskel
    [ "$MPI_BUILT" != 1 ] || echo tuskel-mpi
}

@test "each manual lints clean and shows the version" {
    for manual in $(manuals); do
        echo "$manual"
        lint_manual "$BUILD_DIR/$manual.1"
        mandoc -Tascii "$BUILD_DIR/$manual.1" | sed "s/.\x08//g" | grep -q "describes $manual $VERSION\."
    done
}

@test "the changelog's newest entry is this version" {
    # Changes not yet released come first, under "## Unreleased", if any.
    newest=$(grep '^## ' "$SOURCE_DIR/CHANGELOG.md" | sed '1{/^## Unreleased$/d}' | head -n 1)
    echo "newest entry: $newest; version: $VERSION"
    [[ "$newest" =~ ^"## $VERSION ("[0-9]{4}-[0-9]{2}-[0-9]{2}")"$ ]]
}

@test "debian/changelog is the changelog's released entries, at this version" {
    echo "after a release: cmake --build BUILD --target debian-changelog"
    diff -u "$SOURCE_DIR/debian/changelog" "$BUILD_DIR/changelog.debian"
    [ "$(dpkg-parsechangelog -l "$SOURCE_DIR/debian/changelog" -S Version)" = "$VERSION" ]
    # Signed by the source package's maintainer.
    [ "$(dpkg-parsechangelog -l "$SOURCE_DIR/debian/changelog" -S Maintainer)" = \
        "$(sed -n 's/^Maintainer: //p' "$SOURCE_DIR/debian/control")" ]
}

@test "debian/copyright holds the license's holder and terms" {
    local copyright=$SOURCE_DIR/debian/copyright
    grep -q -x -F "$(sed -n 's/^Copyright (c) /Copyright: /p' "$SOURCE_DIR/LICENSE")" "$copyright"
    sed -n '/^Permission/,$p' "$SOURCE_DIR/LICENSE" | sed 's/^$/./; s/^/ /' >terms
    sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | cmp - terms
}

@test "cmake --install puts the programs, the manuals, the changelog and the license under any prefix" {
    cmake --install "$BUILD_DIR" --prefix "$SCRATCH/prefix" >/dev/null
    [ "$MPI_BUILT" != 1 ] || cmake --install "$BUILD_DIR" --prefix "$SCRATCH/prefix" --component mpi >/dev/null
    for manual in $(manuals); do
        zcat "prefix/share/man/man1/$manual.1.gz" | cmp - "$BUILD_DIR/$manual.1"
        [ -x "prefix/bin/$manual" ]
    done
    cmp prefix/share/doc/tuskel/CHANGELOG.md "$SOURCE_DIR/CHANGELOG.md"
    cmp prefix/share/doc/tuskel/LICENSE "$SOURCE_DIR/LICENSE"
    make_fixture
    run --separate-stderr prefix/bin/tuskel fixture
    [ "$status" -eq 0 ]
    [ "$output" = "Error opening fixture/dangling" ]
}

@test "with SOURCE_DATE_EPOCH two builds in different places are identical and name neither place" {
    for place in one two; do
        SOURCE_DATE_EPOCH=1767225600 cmake -S "$SOURCE_DIR" -B "$SCRATCH/$place" -G Ninja \
            -DCMAKE_CXX_COMPILER="$CXX_COMPILER" -DBUILD_TESTING=OFF >/dev/null
        cmake --build "$SCRATCH/$place" --target tuskel documents >/dev/null
    done
    for built in tuskel tuskel.1.gz; do cmp "one/$built" "two/$built"; done
    ! grep -a -q -F -e "$SCRATCH" -e "$SOURCE_DIR" one/tuskel || false
    LC_ALL=C grep -a -q -x 'This is tuskel development release Jan  1 2026 00:00:00\.' one/tuskel
}
