# SPDX-License-Identifier: MIT
# Shared by the POSIX and the Windows test helpers.

# Fails, showing both, unless file $1 holds exactly the bytes of file $2.
same_bytes() {
    if ! cmp -s "$1" "$2"; then
        echo "got:";      od -c "$1" | head -40
        echo "expected:"; od -c "$2" | head -40
        return 1
    fi
}
