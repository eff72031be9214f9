#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The documents for users and developers: the README's example is what
# tuskel prints, and every relative link names a file that exists.

load helpers

@test "the README's example sessions print what the README shows" {
    # A user who is not root, so that the denials are real: root ignores
    # them. The session runs in a directory of that user's own, and its
    # script and the README are copied where that user can read them: the
    # source tree may be closed to it.
    cp "$SOURCE_DIR/tests/readme_session.py" "$SOURCE_DIR/README.md" "$PUBLIC_BIN/"
    mkdir session
    [ "$(id -u)" != 0 ] || chown 65534:65534 session
    cd session
    as_unprivileged env PATH="$PUBLIC_BIN:$PATH" python3 "$PUBLIC_BIN/readme_session.py" "$PUBLIC_BIN/README.md"
}

@test "every relative link in the README, the developers' page and the benchmark results names a file" {
    for document in README.md docs/HACKING.md bench/results/results.md; do
        [ -f "$SOURCE_DIR/$document" ]
        base=$(dirname "$SOURCE_DIR/$document")
        # Markdown links and images: ](target), less web addresses and
        # anchors within the page.
        grep -o -E '\]\([^)]+\)' "$SOURCE_DIR/$document" | sed -E 's/^\]\((.*)\)$/\1/; s/#.*//' |
            grep -v -E '^(https?|mailto):|^$' >links || :
        while read -r target; do
            echo "$document: $target"
            [ -e "$base/$target" ]
        done <links
    done
}
