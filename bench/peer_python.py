#!/usr/bin/env python3
"""Peer for the page-path benchmark: the comment listing as a typical scraper makes it.

Parses the reply with json.loads, walks the comments and their nested reply
previews in document order, formats the same six labelled lines per record
and encodes the listing to GBK. Reads the reply file first and times only the
work on the bytes in memory.

Prints one JSON line: seconds, records, listing_bytes, peak_rss_kb, reply_bytes.
"""

import json
import resource
import sys
import time

SPACE_BASE = "https://space.example.invalid/"


def listing(body):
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
            lines.append(f"{number}、 \r\n账户ID:{member['mid']}\r\n"
                         f"账户名称:{member['uname']}\r\n"
                         f"空间地址:{SPACE_BASE}{member['mid']}\r\n"
                         f"性别:{member['sex']}\r\n"
                         f"评论内容:{content['message']}\r\n")
            walk(record.get("replies"))

    data = reply.get("data") or {}
    walk(data.get("replies"))
    return number, "".join(lines).encode("gbk", errors="replace")


def main():
    with open(sys.argv[1], "rb") as file:
        body = file.read()
    start = time.perf_counter()
    records, text = listing(body)
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"seconds": seconds, "records": records, "listing_bytes": len(text),
                      "peak_rss_kb": peak, "reply_bytes": len(body)}))


if __name__ == "__main__":
    main()
