# SPDX-License-Identifier: BSD-2-Clause
"""Every command a document shows is run by .ci/run or by a test: each line
of a `sh` block of the Markdown documents, and of an example of sornel(1),
must stand, as a whole or as the start of a longer command with more
options, in a line of .ci/ or of a script under tests/, except the few
below that run for minutes or need what no test machine has.
(sornel(3)'s example is taken from the page and built by use_installed.sh.)

Usage: documented_commands_check.py SOURCE_DIR
"""
import glob
import os
import re
import sys

# Run by hand only, each with the reason.
BY_HAND = {
    "mkdir -p build-fuzz/corpus && cp -r fuzz/corpus/inflate fuzz/corpus/roundtrip build-fuzz/corpus/":
        "fuzzing: .ci/run runs both targets from a copy of the corpus",
    "build-fuzz/fuzz/inflate_fuzzer -max_total_time=30 -max_len=33000 build-fuzz/corpus/inflate":
        "fuzzing: .ci/run runs both targets from a copy of the corpus",
    "build-fuzz/fuzz/roundtrip_fuzzer -max_total_time=30 -max_len=33000 build-fuzz/corpus/roundtrip":
        "fuzzing: .ci/run runs both targets from a copy of the corpus",
    "cmake -S . -B build-bench -DSORNEL_BENCH=ON && cmake --build build-bench -j && bench/speed_ratios.sh":
        "a benchmark of two minutes, for a quiet machine",
    "bench/instructions.sh":
        "a benchmark under valgrind, in a build of its own",
    'bench/same_files.sh 79a1cc2 "1 2 3"':
        "builds two libraries from the git history, for a change to the compressing side",
    "taskset -c 13 python3 bench/process_time.py build 400":
        "a benchmark of whole processes, for a quiet machine",
}


def markdown_commands(path):
    commands, block = [], False
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.strip().startswith("```"):
            block = line.strip() == "```sh" if not block else False
            continue
        if block and line.strip() and not line.strip().startswith("#"):
            commands.append(line.strip())
    return commands


def man_commands(path):
    """The example lines of a manual page, roff escapes undone, a line that
    ends in a pipe or a backslash joined with the next."""
    commands, block, pending = [], False, ""
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line == ".EX":
            block = True
            continue
        if line == ".EE":
            block = False
            continue
        if not block:
            continue
        line = line.replace("\\(aq", "'").replace("\\-", "-").replace("\\e", "\\").strip()
        if line.endswith("\\"):
            pending += line[:-1].strip() + " "
        elif line.endswith("|"):
            pending += line + " "
        else:
            commands.append(pending + line)
            pending = ""
    return commands


def runner_lines(source):
    paths = glob.glob(os.path.join(source, ".ci", "*"))
    for pattern in ("*.sh", "*.cmake", "*.txt", "*.py"):
        paths += glob.glob(os.path.join(source, "tests", "**", pattern), recursive=True)
    lines = []
    for path in paths:
        if os.path.basename(path) == os.path.basename(__file__):
            continue
        lines += [line.strip() for line in open(path, encoding="utf-8", errors="replace")]
    return lines


def is_run(command, lines):
    for line in lines:
        at = line.find(command)
        # The whole command, not a piece of a longer one: what follows it in
        # the line begins another word.
        if at >= 0 and (at + len(command) == len(line) or line[at + len(command)] in " ;|&)"):
            return True
    return False


def main():
    source = sys.argv[1]
    documents = [os.path.join(source, name) for name in ("README.md", "CONTRIBUTING.md", "NEWS.md")]
    documents += sorted(glob.glob(os.path.join(source, "doc", "*.md")))
    documents += [path for path in [os.path.join(source, "python", "README.md")] if os.path.exists(path)]
    found = [(path, command) for path in documents if os.path.exists(path) for command in markdown_commands(path)]
    found += [(os.path.join(source, "man", "sornel.1"), command)
              for command in man_commands(os.path.join(source, "man", "sornel.1"))]
    lines = runner_lines(source)
    missing = [(path, command) for path, command in found if command not in BY_HAND and not is_run(command, lines)]
    unused = set(BY_HAND) - {command for _, command in found}
    for path, command in missing:
        print("%s: nothing runs the command\n    %s" % (os.path.relpath(path, source), command))
    for command in sorted(unused):
        print("no document shows the command listed as run by hand:\n    " + command)
    if missing or unused:
        sys.exit(1)
    print("%d documented commands: each is run, or listed as run by hand" % len(found))


if __name__ == "__main__":
    main()
