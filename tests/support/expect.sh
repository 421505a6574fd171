# Checks for the shell tests, sourced by them.
#
# Each failure is reported and counted in `failures`, and the test goes on to report every other
# one.
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
expect_equal() { # what, actual, expected
    if [ "$2" != "$3" ]; then
        fail "$1:"$'\n'"$2"$'\n'"expected:"$'\n'"$3"
    fi
}
