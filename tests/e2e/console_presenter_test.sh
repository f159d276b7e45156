#!/bin/bash
# The terminal presenter in tmux: coloured and monochrome cells and their attributes as
# the terminal shows them, a key ends the program, a small terminal shows a hint and the
# notice field, a resize redraws, and
# the terminal is left exactly as found (stty -g, alternate screen) after a normal end
# and after SIGTERM.
set -u
. "$(dirname "$0")/console_lib.sh"
E=$'\e'

open_pane
tm set-option -t orb -g window-size manual >/dev/null 2>&1
# The runner keeps going when Ctrl-C reaches it too (a trap, so con_show still gets
# SIGINT at its default disposition).
SHOW_SETUP='trap : INT'

# Colour: PC 4 is ANSI red (31), PC 1 blue (34), 14 bright yellow (93), 15 white (97).
start_show "" ""
check_row "colour row 1" 1 "${E}[37m${E}[40mPlain${E}[97m"
check_row "colour row 2" 2 "${E}[97m${E}[40m  ${E}[31mred${E}[34mblue${E}[97m"
check_row "colour row 3" 3 "${E}[30m${E}[47minverse${E}[93m${E}[41myellow on red${E}[97m${E}[40m"
# Attributes on top of the colours: bold and underlined, underlined, none.
check_row "colour row 4" 4 "${E}[1;4m${E}[37m${E}[40mmarked${E}[0;4m${E}[37m${E}[40munder${E}[0m${E}[37m${E}[40mplain${E}[97m"
check_row "colour row 25" 25 "${E}[97m${E}[44mstatus line$(printf '%58s' '')${E}[31m${E}[107mNOTICE${E}[97m${E}[44m"
tm send-keys -t orb x
finish_show colour
check "colour: key and mode" "mode 3 key 120" "$(cat "$WORK/out")"
check "colour: exit status" 0 "$(cat "$WORK/rc")"

# NO_COLOR refuses colour: monochrome, a background shows as reverse video, bright text
# in bold.
start_show "env NO_COLOR=1" ""
check_row "mono row 1" 1 "Plain"
check_row "mono row 2" 2 "${E}[1m  ${E}[0m${E}[39m${E}[49mredblue"
check_row "mono row 3" 3 "${E}[7minverse${E}[1myellow on red"
check_row "mono row 4" 4 "${E}[1;4mmarked${E}[0;4m${E}[39m${E}[49munder${E}[0m${E}[39m${E}[49mplain"
check_row "mono row 25" 25 "${E}[1;7mstatus line$(printf '%58s' '')${E}[0;7m${E}[39m${E}[49mNOTICE${E}[1m"
tm send-keys -t orb Escape
finish_show mono
check "mono: key and mode" "mode 7 key 27" "$(cat "$WORK/out")"

# A smaller terminal shows what fits and on its last line the hint and, at its right
# end, what the notice field holds (the short hint where the long one leaves no room);
# a taller one shows row 25 in its place. Growing back redraws the whole screen from
# the buffer.
start_show "" ""
NOTICE_CELLS="${E}[0m${E}[37m${E}[40m   ${E}[31m${E}[107mNOTICE"
tm resize-window -t orb -x 60 -y 20
until_true 'row 20 | grep -q Terminal'
check_row "small row 20" 20 "${E}[7m${E}[37m${E}[40mTerminal 60x20 is too small: the screen needs 80x25$NOTICE_CELLS"
check_row "small row 2" 2 "${E}[97m${E}[40m  ${E}[31mred${E}[34mblue${E}[97m"
tm resize-window -t orb -x 60 -y 30
until_true 'row 30 | grep -q Terminal'
check_row "tall row 30" 30 "${E}[7m${E}[37m${E}[40mTerminal 60x30 is too small: the screen needs 80x25$NOTICE_CELLS"
check_row "tall row 25" 25 "${E}[97m${E}[44mstatus line"
tm resize-window -t orb -x 30 -y 10
until_true 'row 10 | grep -q Too'
check_row "tiny row 10" 10 "${E}[7m${E}[37m${E}[40mToo small: needs 80x25${E}[0m${E}[37m${E}[40m  ${E}[31m${E}[107mNOTICE"
tm resize-window -t orb -x 80 -y 25
until_true 'row 25 | grep -q status'
check_row "regrown row 20" 20 "${E}[97m${E}[40m"
check_row "regrown row 25" 25 "${E}[97m${E}[44mstatus line$(printf '%58s' '')${E}[31m${E}[107mNOTICE${E}[97m${E}[44m"
tm send-keys -t orb Up
finish_show resize
check "resize: key" "mode 3 key 0" "$(cat "$WORK/out")"

# A stop (kill -TSTP) leaves the terminal as found while stopped; on continuing the
# screen comes back whole.
start_show "" ""
pane_tty=$(tm display-message -p -t orb '#{pane_tty}')
kill -TSTP "$(cat "$WORK/pid")"
# shellcheck disable=SC2016  # the string is evaluated anew at each try
until_true '[ "$(alternate)" = 0 ]'
check "stopped: stty -g" "$(cat "$WORK/before")" "$(stty -g <"$pane_tty")"
kill -CONT "$(cat "$WORK/pid")"
until_true screen_up
check_row "continued row 3" 3 "${E}[30m${E}[47minverse${E}[93m${E}[41myellow on red${E}[97m${E}[40m"
check "continued: stty -g changed" 1 "$([ "$(stty -g <"$pane_tty")" != "$(cat "$WORK/before")" ] && echo 1)"
tm send-keys -t orb y
finish_show continued
check "continued: key" "mode 3 key 121" "$(cat "$WORK/out")"

# A signal while the screen is up: the terminal is put back, the program ends by the
# signal (Ctrl-C here with no port open, so no one else handles it).
for sig in TERM HUP INT; do
    start_show "" ""
    case $sig in
        INT) tm send-keys -t orb C-c; status=130 ;;
        HUP) kill -HUP "$(cat "$WORK/pid")"; status=129 ;;
        TERM) kill -TERM "$(cat "$WORK/pid")"; status=143 ;;
    esac
    finish_show "SIG$sig"
    check "SIG$sig: exit status" "$status" "$(cat "$WORK/rc")"
    check "SIG$sig: output" "" "$(cat "$WORK/out")"
done

echo PASS
