#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The Windows executable and its ZIP package.

load helpers

@test "the identification text is in the executable" {
    months='(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)'
    LC_ALL=C grep -a -q -E "^This is tuskel development release $months [ 1-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.\$" "$TUSKEL"
}

@test "the executable needs no DLL that Windows does not have" {
    "$OBJDUMP" -p "$TUSKEL" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort >dlls
    printf '%s\n' KERNEL32.dll msvcrt.dll >expected
    same_bytes dlls expected
}

@test "the ZIP holds the program, its manual as a web page, the license and the changelog, and runs" {
    cpack -G ZIP --config "$BUILD_DIR/CPackConfig.cmake" -B "$SCRATCH/package" >/dev/null
    # tuskel-VERSION-win64 or -win32, as the build names it.
    zip=package/$PACKAGE_FILE_NAME.zip
    [ -f "$zip" ]
    python3 -m zipfile -e "$zip" unpacked
    top=unpacked/$PACKAGE_FILE_NAME
    expected=(tuskel.exe tuskel.html)
    for document in LICENSE CHANGELOG.md; do
        [ ! -f "$SOURCE_DIR/$document" ] || expected+=("$document")
    done
    (cd "$top" && find . -type f -printf '%P\n' | sort) >files
    printf '%s\n' "${expected[@]}" | sort >expected_files
    same_bytes files expected_files
    grep -q "describes.*tuskel.*$VERSION\." "$top/tuskel.html"
    mkdir -p fixture/sub && echo data >fixture/sub/file && touch "fixture/$MARK"
    wine_run out err timeout 60 wine "$top/tuskel.exe" fixture
    printed "Error opening fixture/$MARK"
}
