#!/usr/bin/env python3
"""Peers for the page-path benchmark, in Python.

Default: the comment listing as a full-parse scraper makes it: json.loads,
a walk of the comments and their nested reply previews in document order,
the same six labelled lines per record, encoded to GBK.

With --pattern: the program's comment pattern (read from kCommentPattern in
app/comment_page.h) run by Python's `re` (letters in either case, "."
excluding only the line feed) over the decoded reply, six lines per match,
encoded to GBK.

Reads the reply file first and times only the work on the bytes in memory.
Prints one JSON line: seconds, records, listing_bytes, peak_rss_kb,
reply_bytes. With --listing OUT, also writes the listing to OUT, after the
timing.

Usage: bench/peer_python.py FILE [--pattern] [--listing OUT]
"""

import argparse
import json
import pathlib
import re
import resource
import time

SPACE_BASE = "https://space.example.invalid/"
HEADER = pathlib.Path(__file__).resolve().parent.parent / "app" / "comment_page.h"


def block(number, mid, uname, sex, message):
    return (f"{number}、 \r\n账户ID:{mid}\r\n"
            f"账户名称:{uname}\r\n"
            f"空间地址:{SPACE_BASE}{mid}\r\n"
            f"性别:{sex}\r\n"
            f"评论内容:{message}\r\n")


def parsed_listing(body):
    reply = json.loads(body)
    lines = []
    number = 0

    def walk(records):
        nonlocal number
        for record in records or ():
            member = record.get("member")
            content = record.get("content")
            if member is None or content is None:
                continue
            number += 1
            lines.append(block(number, member["mid"], member["uname"], member["sex"],
                               content["message"]))
            walk(record.get("replies"))

    data = reply.get("data") or {}
    # On page 1 the pinned comment comes first; the hot comments are not listed.
    if ((data.get("page") or {}).get("num")) == 1:
        top = (data.get("upper") or {}).get("top")
        if isinstance(top, dict):
            walk([top])
    walk(data.get("replies"))
    return number, "".join(lines).encode("gbk", errors="replace")


def comment_pattern():
    source = HEADER.read_text(encoding="utf-8")
    return re.search(r'kCommentPattern\[\] =\s*R"re\((.*?)\)re"', source, re.S).group(1)


def pattern_listing(body, pattern):
    reply = body.decode("utf-8", errors="replace")
    lines = []
    number = 0
    for match in re.finditer(pattern, reply, re.IGNORECASE):
        number += 1
        mid, uname, sex, message = match.groups()
        lines.append(block(number, mid, uname, sex, message))
    return number, "".join(lines).encode("gbk", errors="replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--pattern", action="store_true")
    parser.add_argument("--listing")
    args = parser.parse_args()
    pattern = comment_pattern() if args.pattern else None
    with open(args.file, "rb") as file:
        body = file.read()
    start = time.perf_counter()
    if pattern is None:
        records, text = parsed_listing(body)
    else:
        records, text = pattern_listing(body, pattern)
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    if args.listing:
        pathlib.Path(args.listing).write_bytes(text)
    print(json.dumps({"seconds": seconds, "records": records, "listing_bytes": len(text),
                      "peak_rss_kb": peak, "reply_bytes": len(body)}))


if __name__ == "__main__":
    main()
