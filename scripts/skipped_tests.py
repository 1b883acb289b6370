#!/usr/bin/env python3
"""Lists the tests of a CTest run that skipped, each with the reason GoogleTest printed.

    scripts/skipped_tests.py JUNIT_FILE [--fail-unless-allowed ALLOWED_FILE]

JUNIT_FILE is what `ctest --output-junit` wrote. With --fail-unless-allowed, a skip that the
allowed file does not name makes the exit status 1. Each of its lines (blank lines and
#-comments aside) is a test's name and the reason it may skip; a name ending in * stands for
every name it begins.
"""
import sys
import xml.etree.ElementTree as ElementTree


def skip_reason(output):
    # GoogleTest prints "file:line: Skipped", the message, then "[  SKIPPED ] Suite.Test".
    lines = output.splitlines()
    for index, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for following in lines[index + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                message.append(following.strip())
            return " ".join(part for part in message if part) or "(no reason given)"
    return "(no reason given)"


def skipped_tests(junit_file):
    skipped = []
    for case in ElementTree.parse(junit_file).getroot().iter("testcase"):
        if case.find("skipped") is None:
            continue
        output = case.findtext("system-out") or ""
        skipped.append((case.get("name"), skip_reason(output)))
    return skipped


def allowed_names(allowed_file):
    names = []
    with open(allowed_file, encoding="utf-8") as lines:
        for line in lines:
            line = line.split("#", 1)[0].strip()
            if line:
                names.append(line.split()[0])
    return names


def matches(name, pattern):
    return name.startswith(pattern[:-1]) if pattern.endswith("*") else name == pattern


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--fail-unless-allowed"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    skipped = skipped_tests(argv[1])
    allowed = allowed_names(argv[3]) if len(argv) == 4 else None
    refused = []
    print(f"{len(skipped)} skipped" + (":" if skipped else ""))
    for name, reason in skipped:
        mark = ""
        if allowed is not None and not any(matches(name, pattern) for pattern in allowed):
            refused.append(name)
            mark = "  [not allowed]"
        print(f"  {name}: {reason}{mark}")
    if refused:
        print(f"{len(refused)} skipped test(s) that must run here; {argv[3]} lists the skips allowed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
