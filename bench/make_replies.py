#!/usr/bin/env python3
"""Writes large comment-list replies for the benchmarks into bench/data/.

The records are the real ones of the shared 2024 reply (../shared/fixtures/
replies/reply-2024-pn1.json beside the checkout, or VENDRAKE_SHARED/...:
member, content and nested reply previews in the service's own layout and key
order), as page 1 with three hot comments (data.hots) and a pinned one
(data.upper.top), as older replies carry them,
repeated with new account IDs, names, sexes and comment texts drawn from a
seeded generator, so every run writes the same bytes. The texts mix Chinese,
ASCII, emoji (outside GBK), @-mentions (each with the mentioned account's
member block in the content's "members", as the service sends it) and the
escapes JSON produces (\\n, \\").

Also writes a hostile reply: member blocks ("mid", "uname", "sex") with no
message anywhere after them, the input on which a backtracking engine running
the comment pattern has no match to find and every reason to search long; and
a 63 MiB reply of 750,685 minimal records, which a hostile server can send,
for the window's benchmark (bench/ui_timing --reply).

Usage: bench/make_replies.py [--out DIR] [--seed N]
"""

import argparse
import copy
import json
import os
import pathlib
import random

ROOT = pathlib.Path(__file__).resolve().parent.parent
SHARED = pathlib.Path(os.environ.get("VENDRAKE_SHARED") or ROOT.parent / "shared")
FIXTURE = SHARED / "fixtures" / "replies" / "reply-2024-pn1.json"

# name -> approximate size in bytes
SIZES = {"reply-1mb.json": 1 << 20, "reply-7mb.json": 7 << 20, "reply-70mb.json": 70 << 20}
HOSTILE = ("hostile-10mb.json", 10 << 20)
MINIMAL = ("minimal-records-63mib.json", 750_685)

SEXES = ["男", "女", "保密"]
WORDS = ["视频", "评论", "哈哈哈", "支持", "文物", "历史", "博物馆", "好看", "up主", "三连了",
         "第一", "学到了", "这个", "为什么", "不是", "真的", "[doge]", "[笑哭]", "[滑稽]", "666",
         "OK", "lol", "2024", "！", "，", "。", "？", "～", "😂", "🤣", "\n", "\"", "“", "”"]
NAME_PARTS = ["北方", "技术", "党", "小", "猫", "咸鱼", "_", "Ace", "bili", "123", "的", "大人",
              "ゆき", "ｱ", "·"]


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def message(rng):
    return "".join(rng.choice(WORDS) for _ in range(rng.randint(1, 40)))


def name(rng):
    return "".join(rng.choice(NAME_PARTS) for _ in range(rng.randint(1, 5)))


def vary(record, rng):
    """Gives one record (and its nested previews) fresh people and texts."""
    mid = str(rng.randint(1, 3_600_000_000))
    record["mid"] = int(mid)
    record["mid_str"] = mid
    record["rpid"] = rng.randint(10**11, 10**12)
    record["rpid_str"] = str(record["rpid"])
    member = record["member"]
    member["mid"] = mid
    member["uname"] = name(rng)
    member["sex"] = rng.choice(SEXES)
    content = record["content"]
    content["message"] = message(rng)
    for key in ("at_name_to_mid", "at_name_to_mid_str"):
        content.pop(key, None)
    content["members"] = []
    if rng.random() < 0.1:
        # A reply to someone: the service puts the mentioned account's own
        # member block into the content, after the message.
        mentioned = copy.deepcopy(member)
        mentioned["mid"] = str(rng.randint(1, 3_600_000_000))
        mentioned["uname"] = name(rng)
        mentioned["sex"] = rng.choice(SEXES)
        content["message"] = "回复 @" + mentioned["uname"] + " :" + content["message"]
        content["at_name_to_mid"] = {mentioned["uname"]: int(mentioned["mid"])}
        content["at_name_to_mid_str"] = {mentioned["uname"]: mentioned["mid"]}
        content["members"] = [mentioned]
    for nested in record.get("replies") or []:
        vary(nested, rng)


def write_reply(path, target, templates, head, rng):
    """Appends varied copies of the template records until the reply reaches target bytes."""
    pieces = []
    size = len(head) + 64
    count = 0
    while size < target:
        record = copy.deepcopy(rng.choice(templates))
        vary(record, rng)
        piece = compact(record).encode("utf-8")
        pieces.append(piece)
        size += len(piece) + 1
        count += 1
    body = head.replace(b'"replies":[]', b'"replies":[' + b",".join(pieces) + b"]", 1)
    path.write_bytes(body)
    return count


def write_hostile(path, target, rng):
    """Member blocks without any content block: the pattern finds nothing to end its lazy runs."""
    blocks = []
    size = 0
    while size < target:
        block = ('{"member":{"mid":"%d","uname":"%s","sex":"%s","sign":"%s"}}'
                 % (rng.randint(1, 3_600_000_000), name(rng), rng.choice(SEXES),
                    "签名" * rng.randint(0, 8))).encode("utf-8")
        blocks.append(block)
        size += len(block) + 1
    path.write_bytes(b'{"code":0,"message":"0","ttl":1,"data":{"replies":[' + b",".join(blocks)
                     + b"]}}")


def write_minimal(path, count):
    """count records of about 88 bytes each, as small as the pattern allows with room for an ID."""
    head = (b'{"code":0,"message":"0","ttl":1,"data":{"page":{"num":1,"size":20,"count":%d},'
            b'"replies":[' % count)
    records = b",".join(b'{"member":{"mid":"%07d","uname":"u","sex":"","a":1},'
                        b'"content":{"message":"m","b":2}}' % i
                        for i in range(count))
    path.write_bytes(head + records + b"]}}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=str(ROOT / "bench" / "data"))
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    if not FIXTURE.exists():
        raise SystemExit(f"the shared 2024 reply is not there: {FIXTURE} (set VENDRAKE_SHARED)")
    reply = json.loads(FIXTURE.read_text(encoding="utf-8"))
    templates = reply["data"]["replies"]

    for index, (file_name, target) in enumerate(SIZES.items()):
        rng = random.Random(args.seed + index)
        empty = copy.deepcopy(reply)
        empty["data"]["replies"] = []
        hots = [copy.deepcopy(rng.choice(templates)) for _ in range(3)]
        pinned = copy.deepcopy(rng.choice(templates))
        for record in hots + [pinned]:
            vary(record, rng)
        empty["data"]["hots"] = hots
        empty["data"].setdefault("upper", {})["top"] = pinned
        head = compact(empty).encode("utf-8")
        count = write_reply(out / file_name, target, templates, head, rng)
        print(f"{out / file_name}: {(out / file_name).stat().st_size} bytes, {count} comments")
    file_name, target = HOSTILE
    write_hostile(out / file_name, target, random.Random(args.seed - 1))
    print(f"{out / file_name}: {(out / file_name).stat().st_size} bytes")
    file_name, count = MINIMAL
    write_minimal(out / file_name, count)
    print(f"{out / file_name}: {(out / file_name).stat().st_size} bytes, {count} comments")


if __name__ == "__main__":
    main()
