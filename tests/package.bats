#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Installing, packaging, the manual and reproducible builds.

load helpers

# A tree on which an installed binary must report exactly one line.
make_fixture() {
    mkdir -p fixture/sub && echo data >fixture/sub/file && ln -s nowhere fixture/dangling
}

@test "the manual lints clean and shows the version" {
    mandoc -Tlint -W all "$BUILD_DIR/tuskel.1"
    mandoc -Tascii "$BUILD_DIR/tuskel.1" | sed "s/.\x08//g" | grep -q "describes tuskel $VERSION\."
}

@test "cmake --install puts the program and the manual under any prefix" {
    cmake --install "$BUILD_DIR" --prefix "$SCRATCH/prefix" >/dev/null
    [ -f prefix/share/man/man1/tuskel.1 ]
    make_fixture
    run --separate-stderr prefix/bin/tuskel fixture
    [ "$status" -eq 0 ]
    [ "$output" = "Error opening fixture/dangling" ]
}

@test "the Debian package installs a working tuskel and its manual under /usr" {
    cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$SCRATCH/package" >/dev/null
    deb=package/tuskel_${VERSION}_$(dpkg --print-architecture).deb
    [ -f "$deb" ]
    [ "$(dpkg-deb -f "$deb" Package)" = tuskel ]
    [ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ]
    dpkg-deb -f "$deb" Depends | grep -q -E '(^|, )libc6 \(>= '
    dpkg -x "$deb" root
    [ -f root/usr/share/man/man1/tuskel.1 ]
    make_fixture
    run --separate-stderr root/usr/bin/tuskel fixture
    [ "$status" -eq 0 ]
    [ "$output" = "Error opening fixture/dangling" ]
}

@test "with SOURCE_DATE_EPOCH two builds in different places are identical and name neither place" {
    for place in one two; do
        SOURCE_DATE_EPOCH=1767225600 cmake -S "$SOURCE_DIR" -B "$SCRATCH/$place" -G Ninja \
            -DCMAKE_CXX_COMPILER="$CXX_COMPILER" -DBUILD_TESTING=OFF >/dev/null
        cmake --build "$SCRATCH/$place" --target tuskel >/dev/null
    done
    cmp one/tuskel two/tuskel
    ! grep -a -q -F -e "$SCRATCH" -e "$SOURCE_DIR" one/tuskel
    LC_ALL=C grep -a -q -x 'This is tuskel development release Jan  1 2026 00:00:00\.' one/tuskel
}
