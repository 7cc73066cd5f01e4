# shellcheck shell=bash
# What the test scripts share; sourced, never run. Each leg ends with one
# line "N passed, M failed", which scripts/test and CI read.

passed=0
failed=0

# count STATUS: counts one check by its exit status.
count() {
    if [ "$1" -eq 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
}

# report NAME STATUS: counts one check and shows its outcome.
report() {
    count "$2"
    if [ "$2" -eq 0 ]; then
        echo "ok   $1"
    else
        echo "FAIL $1"
    fi
}

# closing_count: the closing line; true when nothing failed.
closing_count() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# fail_leg WHAT REASON: the leg cannot go on; it ends as one failure.
fail_leg() {
    echo "FAIL $1: $2"
    echo "0 passed, 1 failed"
    exit 1
}

# skip_leg WHAT REASON: what needs a privilege or a tool that this machine
# does not give is skipped, with its reason; in CI (CI=true) that is a
# failure instead. Returns when skipped: the caller decides what follows.
skip_leg() {
    if [ "${CI:-}" = true ]; then
        fail_leg "$1" "$2"
    fi
    echo "$1 skipped: $2"
}

# binary_dir PRESET: the build directory that CMakePresets.json names for a
# configure preset, relative to the source tree (the current directory).
binary_dir() {
    python3 - "$1" <<'PYTHON'
import json, sys
presets = json.load(open("CMakePresets.json"))
for preset in presets["configurePresets"]:
    if preset["name"] == sys.argv[1]:
        print(preset["binaryDir"].replace("${sourceDir}/", ""))
        break
else:
    sys.exit("no configure preset " + sys.argv[1])
PYTHON
}
