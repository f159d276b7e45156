# shellcheck shell=bash
# The dashboard in a real browser: headless chromium driven through tools/web_browser.py,
# one command a line (open, wait, eval, dom, size, shot, refuse), each answered with one
# line. The browser is closed at the end of the script. Brings orbsim_lib.sh (orbsim, the
# monitor in tmux, lib.sh).
. "$(dirname "${BASH_SOURCE[0]}")/orbsim_lib.sh"

command -v chromium > /dev/null || skip "chromium is not installed"

# JavaScript: true when every chart box of the page has drawn its line (its mark holds
# the pixels of the series' colour found on its canvas after a draw).
# shellcheck disable=SC2034  # for the scripts that source this
ALL_CHARTS_DRAWN='(function(){var b=document.querySelectorAll(".chart-box");return b.length>0&&Array.prototype.every.call(b,function(x){return +x.dataset.drawn>0;});})()'
# JavaScript: each chart as "channel:pixels:note", for a failure's message.
# shellcheck disable=SC2034  # for the scripts that source this
CHART_MARKS='Array.prototype.map.call(document.querySelectorAll(".chart-box"),function(x){return x.dataset.channel+":"+(x.dataset.drawn||"-")+":"+x.querySelector(".chart-note").textContent;}).join(" ")'

# browser_start: the browser, waiting for commands.
browser_start() {
    coproc BROWSER { exec /usr/bin/python3 "$ORB_SRC/tools/web_browser.py" "$WORK/browser.log"; }
    E2E_PIDS+=("$BROWSER_PID")
    E2E_LOGS+=("$WORK/browser.log")
}

# browser COMMAND...: one command; its answer is in ANSWER. Fails on "fail: ...".
browser() {
    printf '%s\n' "$*" >&"${BROWSER[1]}"
    IFS= read -r -t 180 ANSWER <&"${BROWSER[0]}" || { ANSWER="no answer from the browser"; return 1; }
    [[ $ANSWER != fail:* ]]
}

# text_of ID: the text of the page's element ID, as JSON.
text_of() {
    browser eval "(document.getElementById(\"$1\")||{}).textContent" || fail "eval: $ANSWER"
    echo "$ANSWER"
}
