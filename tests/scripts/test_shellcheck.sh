#!/bin/bash
# Every shell script under scripts/ (scripts/lib.sh among them), the image's
# packaging/netboot/customize-root and the virtual-unit tests' tests/unit/unitlib.sh pass
# shellcheck with every check on, following what they source. Any finding fails the test and is
# printed with its line. A script is found by its first line (#!/bin/bash, #!/bin/sh) or by a
# "shellcheck shell=" line for a sourced one, so a new script is checked without being listed.
set -u
. "$BRENLOW_TESTS/sandbox/lib.sh"
command -v shellcheck >/dev/null || sbx_skip "shellcheck is missing (scripts/setup installs it)"
cd "$BRENLOW_SOURCE" || sbx_fail "no source tree at $BRENLOW_SOURCE"

scripts=()
for file in scripts/* packaging/netboot/customize-root service/ahd.sh tests/unit/unitlib.sh; do
    [ -f "$file" ] || continue
    if head -n 1 "$file" | grep -Eq '^#!(/usr)?/bin/(env )?(ba)?sh' ||
       head -n 2 "$file" | grep -q '^# shellcheck shell='; then
        scripts+=("$file")
    fi
done
# What the test relies on finding: the scripts of the README, the shared library and the
# image's customize step (a test that checks nothing would pass).
for expected in scripts/build scripts/test scripts/setup scripts/unit scripts/netboot-image \
                scripts/lib.sh packaging/netboot/customize-root; do
    printf '%s\n' "${scripts[@]}" | grep -qx "$expected" || sbx_fail "$expected was not found as a shell script"
done

echo "shellcheck $(shellcheck --version | sed -n 's/^version: //p') on ${#scripts[@]} scripts: ${scripts[*]}"
# -x follows sourced files; their paths in "shellcheck source=" lines are from the source root.
shellcheck -x --severity=style "${scripts[@]}" || sbx_fail "shellcheck found the above in the scripts"
echo "PASS: ${#scripts[@]} scripts shellcheck-clean"
