# Sourced by the record-probe test scripts: PROBE names the tool, each check compares one answer.
failures=0

check_prefix() {
    local mode="$1" input="$2" prefix="$3" actual
    actual="$(printf '%s' "$input" | "$PROBE" "$mode")"
    if [[ "$actual" != "$prefix"* ]]; then
        printf 'FAIL %s %s\n  expected: %s...\n  actual:   %s\n' "$mode" "$input" "$prefix" "$actual"
        failures=$((failures + 1))
    fi
}

check() {
    local mode="$1" input="$2" expected="$3" actual
    actual="$(printf '%s' "$input" | "$PROBE" "$mode")"
    if [ "$actual" != "$expected" ]; then
        printf 'FAIL %s %s\n  expected: %s\n  actual:   %s\n' "$mode" "$input" "$expected" "$actual"
        failures=$((failures + 1))
    fi
}

# Ends the script: fails when any check did, naming what was checked.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures $1 check(s) failed"
        exit 1
    fi
    echo "all $1 checks passed"
}
