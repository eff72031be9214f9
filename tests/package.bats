#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Installing, packaging, the manual and reproducible builds.

load helpers

# A tree on which an installed binary must report exactly one line.
make_fixture() {
    mkdir -p fixture/sub && echo data >fixture/sub/file && ln -s nowhere fixture/dangling
}

# Makes the Debian package in $SCRATCH/package; its path goes to $deb.
make_package() {
    cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$SCRATCH/package" >/dev/null
    deb=package/tuskel_${VERSION}_$(dpkg --print-architecture).deb
    [ -f "$deb" ]
}

# Checks the documents installed under prefix $1: the manual as built, the
# changelog in Debian's form with this version on top, the license's holder
# and terms in the copyright file.
check_documents() {
    zcat "$1/share/man/man1/tuskel.1.gz" | cmp - "$BUILD_DIR/tuskel.1"
    zcat "$1/share/doc/tuskel/changelog.gz" >changelog
    [ "$(dpkg-parsechangelog -l changelog -S Version)" = "$VERSION" ]
    local copyright=$1/share/doc/tuskel/copyright
    grep -q -x -F "$(sed -n 's/^Copyright (c) /Copyright: /p' "$SOURCE_DIR/LICENSE")" "$copyright"
    sed -n '/^Permission/,$p' "$SOURCE_DIR/LICENSE" | sed 's/^$/./; s/^/ /' >terms
    sed -n '/^License: /,$p' "$copyright" | tail -n +2 | cmp - terms
}

# Information tags lintian may give the package, as "TAG: why it stays".
# None stays at present: add one only with the reason it cannot be fixed.
accepted_information=()

@test "the manual lints clean and shows the version" {
    mandoc -Tlint -W all "$BUILD_DIR/tuskel.1"
    mandoc -Tascii "$BUILD_DIR/tuskel.1" | sed "s/.\x08//g" | grep -q "describes tuskel $VERSION\."
}

@test "the changelog's newest entry is this version" {
    newest=$(grep -m1 '^## ' "$SOURCE_DIR/CHANGELOG.md")
    echo "newest entry: $newest; version: $VERSION"
    [[ "$newest" =~ ^"## $VERSION ("[0-9]{4}-[0-9]{2}-[0-9]{2}")"$ ]]
}

@test "cmake --install puts the program, the manual, the changelog and the license under any prefix" {
    cmake --install "$BUILD_DIR" --prefix "$SCRATCH/prefix" >/dev/null
    check_documents prefix
    make_fixture
    run --separate-stderr prefix/bin/tuskel fixture
    [ "$status" -eq 0 ]
    [ "$output" = "Error opening fixture/dangling" ]
}

@test "the Debian package installs a working tuskel, its manual, changelog and license under /usr" {
    make_package
    [ "$(dpkg-deb -f "$deb" Package)" = tuskel ]
    [ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ]
    dpkg-deb -f "$deb" Depends | grep -q -E '(^|, )libc6 \(>= '
    # The extended description: lines after the summary.
    [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 1 ]
    dpkg -x "$deb" root
    check_documents root/usr
    make_fixture
    run --separate-stderr root/usr/bin/tuskel fixture
    [ "$status" -eq 0 ]
    [ "$output" = "Error opening fixture/dangling" ]
}

@test "lintian finds no error, warning or information tag on the package" {
    [ "$HARDENED" = 1 ] && [ -z "$SANITIZED" ] ||
        skip "only a hardened build without sanitizers is made to ship"
    make_package
    local options=(--fail-on error,warning,info --display-info) tags=() accepted
    for accepted in "${accepted_information[@]}"; do tags+=("${accepted%%:*}"); done
    [ ${#tags[@]} -eq 0 ] || options+=(--suppress-tags "$(IFS=,; echo "${tags[*]}")")
    # Its stderr only says that it runs as root.
    run --separate-stderr lintian "${options[@]}" "$deb"
    echo "$output"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "with SOURCE_DATE_EPOCH two builds in different places are identical and name neither place" {
    for place in one two; do
        SOURCE_DATE_EPOCH=1767225600 cmake -S "$SOURCE_DIR" -B "$SCRATCH/$place" -G Ninja \
            -DCMAKE_CXX_COMPILER="$CXX_COMPILER" -DBUILD_TESTING=OFF >/dev/null
        cmake --build "$SCRATCH/$place" --target tuskel documents >/dev/null
    done
    for built in tuskel tuskel.1.gz changelog.gz copyright; do cmp "one/$built" "two/$built"; done
    ! grep -a -q -F -e "$SCRATCH" -e "$SOURCE_DIR" one/tuskel || false
    LC_ALL=C grep -a -q -x 'This is tuskel development release Jan  1 2026 00:00:00\.' one/tuskel
}
