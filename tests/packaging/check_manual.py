#!/usr/bin/env python3
"""The manual page and the tool's help say the same.

  check_manual.py TAVISTO MANPAGE

For the whole tool (`tavisto help`: options, exit codes of every command)
and for each command (`tavisto help CMD`: usage line, options, exit codes),
the manual has a part with the same usage line, the same options and the
same exit codes, each option and each exit code with the same text. Exits 0 when
they agree, 1 with one line per difference.
"""
import re
import subprocess
import sys


def run(tavisto, *args):
    done = subprocess.run([tavisto, *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("%s %s gave exit code %d" % (tavisto, " ".join(args), done.returncode))
    return done.stdout


def plain(text):
    """Man page text without fonts and escapes, words on one line."""
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\-", "-").replace("\\e", "\\")
    return " ".join(text.split())


def roff_words(line):
    """The words of a .B / .BI / .BR line, quotes removed, fonts joined."""
    body = line.split(None, 1)[1] if " " in line else ""
    return plain("".join(quoted or bare for quoted, bare in re.findall(r'"([^"]*)"|(\S+)', body)))


def help_lists(text):
    """Options and exit codes of one help text: ({option: text}, {code: text})."""
    options, codes = {}, {}
    part = None
    for line in text.splitlines():
        if re.match(r"^(Options|Exit codes)\b.*:$", line):
            part = "options" if line.startswith("Options") else "codes"
            continue
        if not line.startswith("  "):
            part = None
            continue
        if part == "options" and re.match(r"^  -", line):
            head, _, said = line.strip().partition("  ")
            names = [name.split()[0] for name in head.split(",")]
            for name in names:
                options[name] = said
            last = names
        elif part == "options":
            for name in last:
                options[name] += " " + line.strip()
        elif part == "codes":
            m = re.match(r"^  (\d+)\s+(.*)$", line)
            if m:
                codes[m.group(1)] = m.group(2)
                last = m.group(1)
            else:
                codes[last] += " " + line.strip()
    return ({k: " ".join(v.split()) for k, v in options.items()},
            {k: " ".join(v.split()) for k, v in codes.items()})


def man_parts(lines):
    """{heading: ({option: text}, {code: text})} for each .SH / .SS part."""
    parts = {}
    heading = None
    tags = []  # the option names or the exit code the text that follows is of
    for i, line in enumerate(lines):
        if line.startswith((".SH ", ".SS ")):
            heading = plain(line[4:].strip().strip('"'))
            parts[heading] = ({}, {})
            tags = []
            continue
        if heading is None:
            continue
        options, codes = parts[heading]
        if i > 0 and lines[i - 1] == ".TP" and line.startswith(".B"):
            words = roff_words(line)
            if re.fullmatch(r"\d+", words):
                tags = [(codes, words)]
            else:
                tags = [(options, name.split()[0]) for name in words.split(",")]
            for table, key in tags:
                table[key] = ""
            continue
        if line.startswith("."):
            tags = []
        for table, key in tags:
            table[key] = (table[key] + " " + plain(line)).strip()
    return parts


def compare(what, want, got, problems):
    w_options, w_codes = want
    g_options, g_codes = got
    for o in sorted(set(w_options) - set(g_options)):
        problems.append("%s: option %s is not in the manual" % (what, o))
    for o in sorted(set(g_options) - set(w_options)):
        problems.append("%s: the manual has option %s, the help does not" % (what, o))
    for o in sorted(set(w_options) & set(g_options)):
        if w_options[o] != g_options[o]:
            problems.append("%s: option %s is %r in the help, %r in the manual" % (what, o, w_options[o], g_options[o]))
    for c in sorted(set(w_codes) | set(g_codes), key=int):
        if c not in g_codes:
            problems.append("%s: exit code %s is not in the manual" % (what, c))
        elif c not in w_codes:
            problems.append("%s: the manual has exit code %s, the help does not" % (what, c))
        elif w_codes[c] != g_codes[c]:
            problems.append("%s: exit code %s is %r in the help, %r in the manual" % (what, c, w_codes[c], g_codes[c]))


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 64
    tavisto, manpage = argv[1], argv[2]
    with open(manpage, encoding="utf-8") as f:
        parts = man_parts(f.read().splitlines())
    problems = []

    overview = run(tavisto, "help")
    general = overview.split("\n\nUsage: tavisto ", 1)[0]
    g_options, _ = help_lists(general.replace("Exit codes of every command:", "Exit codes:"))
    _, g_codes = help_lists(general.replace("Exit codes of every command:", "Exit codes:"))
    compare("tavisto", (g_options, {}), (parts.get("OPTIONS", ({}, {}))[0], {}), problems)
    compare("tavisto", ({}, g_codes), ({}, parts.get("EXIT STATUS", ({}, {}))[1]), problems)

    commands = re.findall(r"^  (\S+) ", general.split("Commands:\n", 1)[1].split("\n\n", 1)[0], re.M)
    if not commands:
        problems.append("the overview lists no commands")
    headings = {h for h in parts if h.startswith("tavisto ")}
    for command in commands:
        text = run(tavisto, "help", command)
        usage = text.splitlines()[0]
        if not usage.startswith("Usage: "):
            problems.append("%s: the help does not start with its usage line" % command)
            continue
        heading = usage[len("Usage: "):].strip()
        if heading not in parts:
            problems.append("%s: the manual has no part '%s'" % (command, heading))
            continue
        headings.discard(heading)
        compare(command, help_lists(text), parts[heading], problems)
    for h in sorted(headings):
        problems.append("the manual describes '%s', which the help does not list" % h)

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
