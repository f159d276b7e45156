# shellcheck shell=bash
# Shared by the unit tests of the monitor and the hub (on top of lib.sh): systemd-analyze
# run on a copy of a unit with its ExecStart pointed at the built program.

# unit_verify NAME: skips where systemd-analyze is missing or cannot verify even a unit
# that cannot be wrong (some containers), so that such a machine is told from a fault of
# ours; then fails unless verify accepts $WORK/units/NAME.service without a word.
unit_verify() {
    command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed; the unit was not verified"
    printf '[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/true\n' > "$WORK/units/probe.service"
    local probe said
    if ! probe=$(timeout 30 systemd-analyze verify --man=no --generators=no "$WORK/units/probe.service" 2>&1) ||
        [ -n "$probe" ]; then
        skip "systemd-analyze verify cannot run in this environment: $probe"
    fi
    said=$(timeout 30 systemd-analyze verify --man=no --generators=no "$WORK/units/$1.service" 2>&1) ||
        fail "systemd-analyze verify: $said"
    [ -z "$said" ] || fail "systemd-analyze verify: $said"
}

# unit_review NAME MAX OPEN: the offline security review of $WORK/units/NAME.service
# gives an exposure of MAX or lower and leaves exactly the checks OPEN (one a line) open.
unit_review() {
    local review exposure open
    review=$(timeout 30 systemd-analyze security --offline=true --no-pager "$WORK/units/$1.service" 2>&1)
    exposure=$(sed -n "s/^→ Overall exposure level for $1.service: \\([0-9.]*\\) .*/\\1/p" <<<"$review")
    [ -n "$exposure" ] || fail "systemd-analyze security: $review"
    awk -v e="$exposure" -v m="$2" 'BEGIN { exit !(e <= m) }' || fail "exposure $exposure above $2: $review"
    open=$(awk '$1 == "✗" { print $2 }' <<<"$review")
    [ "$open" = "$3" ] || { echo "$review"; fail "the open checks of the security review"; }
}
