#!/usr/bin/env python3
"""Generates the man page tidewire(1) and the bash and zsh completions from
the help screens of a built tidewire binary, so they never drift from it.

usage: gen_docs.py BINARY OUTDIR
"""
import os
import re
import subprocess
import sys
import tempfile

# Every command word and sub-command path a user can type.
COMMANDS = [
    "help", "version", "path", "doctor", "setup", "install", "skills", "runtimes", "login",
    "auth", "monitor", "coverage", "detector", "mcp", "mcp-bridge", "update",
    "filter-apply", "cluster", "origin-apply", "run-summary", "report",
]
SUBCOMMANDS = {
    "skills": ["list", "status", "install"],
    "runtimes": ["detect"],
    "auth": ["status", "set", "set-corvantis", "set-x", "logout"],
    "detector": ["run", "diagnose", "recent"],
    "mcp": ["setup", "status"],
    "monitor": ["init", "test", "run", "list", "status", "schedule", "brief"],
    "coverage": ["list", "init", "status", "open", "check", "record"],
}
HELP_TOPICS = ["", "setup", "doctor", "detector", "coverage", "auth"]
# Commands whose listing is not asked for: the bridge hands over to another
# program at once.
NOT_PROBED = {"mcp-bridge", "help", "version", "path"}
SCRATCH_HOME = tempfile.mkdtemp(prefix="tidewire-docs-")
FLAG_LINE = re.compile(r"^  -(\S+)")


def run(binary, args):
    env = {"PATH": "/usr/bin:/bin", "HOME": SCRATCH_HOME,
           "NO_COLOR": "1", "TERM": "dumb"}
    done = subprocess.run([binary] + args, capture_output=True, text=True, env=env,
                          stdin=subprocess.DEVNULL, timeout=30)
    return done.stdout + done.stderr


def flags_of(binary, path):
    """The flags a command's listing names (an unknown command has none)."""
    if path[0] in NOT_PROBED:
        return []
    text = run(binary, path + ["--help"])
    if "Usage of " not in text:
        return []
    return sorted({m.group(1) for line in text.splitlines() if (m := FLAG_LINE.match(line))})


def command_flags(binary):
    table = {}
    for command in COMMANDS:
        table[command] = flags_of(binary, [command])
        for sub in SUBCOMMANDS.get(command, []):
            table[f"{command} {sub}"] = flags_of(binary, [command, sub])
    return table


def troff_escape(line):
    line = line.replace("\\", "\\e")
    return ("\\&" + line) if line.startswith((".", "'")) else line


def man_page(binary, version):
    out = [f'.TH TIDEWIRE 1 "" "tidewire {version}" "User Commands"',
           ".SH NAME", "tidewire \\- find fresh news stories a brand can join",
           ".SH SYNOPSIS", ".B tidewire", ".I command", "[flags]"]
    for topic in HELP_TOPICS:
        text = run(binary, ["help", topic] if topic else ["help"])
        out.append(".SH " + (topic.upper() if topic else "DESCRIPTION"))
        out.append(".nf")
        # The banner's block letters are art for a terminal, not for a page.
        lines = [l for l in text.splitlines() if not re.search("[█╗╔═║╚╝]", l)]
        out.extend(troff_escape(l) for l in lines)
        out.append(".fi")
    out.append(".SH DETECTOR RUN FLAGS")
    out.append(".nf")
    out.extend(troff_escape(l) for l in run(binary, ["detector", "run", "--help"]).splitlines())
    out.append(".fi")
    return "\n".join(out) + "\n"


def bash_completion(table):
    cases = []
    for path, flags in sorted(table.items()):
        words = " ".join(SUBCOMMANDS.get(path, []) + ["--" + f for f in flags])
        cases.append(f'    "{path}") words="{words}" ;;')
    return f"""# bash completion for tidewire (generated from its help screens)
_tidewire() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}" path="" words=""
  if [ "$COMP_CWORD" -ge 2 ]; then path="${{COMP_WORDS[1]}}"; fi
  if [ "$COMP_CWORD" -ge 3 ] && [[ "${{COMP_WORDS[2]}}" != -* ]]; then
    path="${{COMP_WORDS[1]}} ${{COMP_WORDS[2]}}"
  fi
  if [ "$COMP_CWORD" -eq 1 ]; then
    words="{' '.join(COMMANDS)}"
  else
    case "$path" in
{chr(10).join(cases)}
    esac
  fi
  COMPREPLY=($(compgen -W "$words" -- "$cur"))
  [ ${{#COMPREPLY[@]}} -eq 0 ] && COMPREPLY=($(compgen -f -- "$cur"))
  return 0
}}
complete -F _tidewire tidewire
"""


def zsh_completion(table):
    cases = []
    for path, flags in sorted(table.items()):
        words = " ".join(SUBCOMMANDS.get(path, []) + ["--" + f for f in flags])
        cases.append(f'    "{path}") words=({words}) ;;')
    return f"""#compdef tidewire
# zsh completion for tidewire (generated from its help screens)
_tidewire() {{
  local cmdpath=""
  (( CURRENT >= 3 )) && cmdpath="${{words[2]}}"
  if (( CURRENT >= 4 )) && [[ "${{words[3]}}" != -* ]]; then cmdpath="${{words[2]}} ${{words[3]}}"; fi
  if (( CURRENT == 2 )); then
    compadd -- {' '.join(COMMANDS)}
    return
  fi
  local -a choices
  case "$cmdpath" in
{chr(10).join(c.replace('words=(', 'choices=(') for c in cases)}
  esac
  compadd -- $choices
  _files
}}
_tidewire "$@"
"""


def main():
    binary, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    version = run(binary, ["version"]).strip()
    table = command_flags(binary)
    for name, text in [("tidewire.1", man_page(binary, version)),
                       ("tidewire.bash", bash_completion(table)),
                       ("_tidewire", zsh_completion(table))]:
        with open(os.path.join(outdir, name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
