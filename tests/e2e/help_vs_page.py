#!/usr/bin/env python3
"""Holds a program's --help text against its manual page: the options (the tags of the
page's OPTIONS section; the help's lines that begin, indented by two to six blanks,
with - or /, but in the blocks of arguments, environment, files and exit statuses) and the environment variables (the tags of ENVIRONMENT; the first column
of the help's "Environment:" block) must be the same in both. Prints what only one
of them names and ends with status 1 if anything differs.

  help_vs_page.py HELP_FILE PAGE"""
import re
import sys

OPTION = re.compile(r"(?<![\w/])(--?[a-z][a-z0-9-]*|/[a-z][a-z0-9]*)")
VARIABLE = re.compile(r"\b[A-Z][A-Z0-9_]+\b")


def page_tags(page):
    """The tag lines of .TP/.TQ paragraphs, each section's apart, font macros and
    escapes taken out (the arguments of a macro kept apart by blanks)."""
    tags, section, want = {}, None, False
    for line in open(page, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith(".SH "):
            section = line[4:].strip().strip('"')
            want = False
            continue
        if line.startswith((".TP", ".TQ")):
            want = True
            continue
        if want:
            want = False
            text = re.sub(r"^\.(B|I|BR|BI|IR|IB|RB|RI)\s+", "", line)
            text = text.replace('"', " ").replace("\\-", "-").replace("\\ ", " ")
            text = re.sub(r"\\f[BIRP]", "", text)
            text = re.sub(r"\\\(..", " ", text)
            tags.setdefault(section, []).append(text)
    return tags


def help_parts(text):
    options, variables, block = [], [], None
    for line in text.splitlines():
        if line and not line.startswith(" "):
            block = line if line.endswith(":") else None
            continue
        if block not in ("Environment:", "Files:", "Exit status:", "Arguments:") and re.match(r" {2,6}[-/]", line):
            options.append(re.split(r" {2,}", line.strip())[0])
        elif block == "Environment:" and re.match(r"  \S", line):
            variables.append(re.split(r" {2,}", line.strip())[0])
    return options, variables


def main():
    help_text = open(sys.argv[1], encoding="utf-8").read()
    tags = page_tags(sys.argv[2])
    help_options, help_variables = help_parts(help_text)
    found = {
        "option": (set(OPTION.findall(" ".join(help_options))),
                   set(OPTION.findall(" ".join(tags.get("OPTIONS", []))))),
        "environment variable": (set(VARIABLE.findall(" ".join(help_variables))),
                                 set(VARIABLE.findall(" ".join(tags.get("ENVIRONMENT", []))))),
    }
    status = 0
    for kind, (in_help, in_page) in found.items():
        for name in sorted(in_help - in_page):
            print(f"{kind} {name}: in --help, not in the manual page")
            status = 1
        for name in sorted(in_page - in_help):
            print(f"{kind} {name}: in the manual page, not in --help")
            status = 1
    if not found["option"][0]:
        print("no options found in --help")
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
