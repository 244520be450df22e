#!/usr/bin/env python3
"""A stand-in of the site for the end-to-end run: an HTTPS server on
127.0.0.1:443 that answers as api.bilibili.com, passport.bilibili.com and
www.bilibili.com would, with made-up accounts and comments.

It serves one video (VIDEO) of 25 pages of 20 comments, newest first:
  - before every comment-list request after the first, two new comments
    arrive at the top, so every later page shifts (up to 60 new ones);
  - the first two requests for page REFUSED_PAGE are refused with -412;
  - past the last page it answers an empty page whose count the earlier
    pages cover;
  - to a request without a login it serves page 1 only (pages 2+ as a
    guest sees them: no replies, page.num 0);
  - some comments have more replies than the page shows inline; their
    threads answer /x/v2/reply/reply (one thread is deleted, -404, and one
    refuses once with -412).
The QR login: generate; poll answers 86101, 86101, 86038 (the code expired:
a new one is asked for), then for the new code 86101, 86090, 86090 and 0 with
the login as Set-Cookie headers; finger/spi; nav (logged in while the session
cookie is one it gave out and has not ended); logout. SIGUSR1 ends every
login, as the site does when a login expires.

Every request is written to the log (JSON lines): when it arrived and when
its reply was sent (time.time()), what was asked, whether a live login came
with it, what was answered and the comment IDs the reply held. At start the
site's comments are written to --truth (JSON) for the checks.

  stand_in_site.py --cert C --key K --log L --truth T --sessions S
"""

import argparse
import http.server
import json
import os
import random
import secrets
import signal
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

VIDEO = 4207130
PAGE_SIZE = 20
PAGES = 25
REFUSED_PAGE = 13
REFUSALS = 2
ARRIVALS_PER_REQUEST = 2
MAX_ARRIVALS = 60
EPOCH = 1765000000  # the first comment's time; later ones follow

SURNAMES = ["晚风", "橘子", "山城", "青柠", "南巷", "北屿", "星河", "木子", "小满", "阿杰",
            "番茄", "土豆", "白桃", "海盐", "芝士", "松果", "云朵", "麦穗", "柚子", "石榴"]
SUFFIXES = ["不加糖", "爱睡觉", "在摸鱼", "吃面条", "去散步", "学做饭", "看星星", "写代码",
            "背单词", "修自行车"]
SEXES = ["男", "女", "保密"]
PLACES = ["上海", "广东", "四川", "浙江", "北京", "湖南", "山东", "福建", "海外"]
MESSAGES = [
    "跟着做了一遍，第一次就成功了",
    "这个火候到底怎么掌握啊😂😂",
    "收藏了，周末就试试🎉",
    "看饿了，凌晨一点我到底在干什么☕",
    "老家的做法还会放几块豆腐干[doge]",
    "一家人👨‍👩‍👧都说好吃",
    "第三分钟那里，为什么要冷水下锅？",
    "从🇨🇳到海外都能买到这些材料吗",
    "引用一句：\"少放盐\"，说得对",
    "分两行写：\n第一步焯水，第二步炒糖色",
    "=SUM(1,2) 这不是公式",
    "材料：五花肉、冰糖、生抽, 老抽",
    "𠮷野家的味道🍜",
]


def made_up_member(rng):
    mid = rng.randrange(10_000_000, 99_999_999)
    name = rng.choice(SURNAMES) + rng.choice(SUFFIXES) + str(rng.randrange(10, 99))
    return {"mid": str(mid), "uname": name, "sex": rng.choice(SEXES), "sign": "",
            "avatar": "https://i0.hdslb.com/bfs/face/member/noface.jpg", "rank": "10000"}


class Site:
    def __init__(self, seed=20261213):
        self.rng = random.Random(seed)
        self.lock = threading.Lock()
        self.next_rpid = 230_500_000_000
        self.clock = EPOCH
        self.truth = {}       # rpid -> what the file must hold of it
        self.threads = {}     # root rpid -> [every reply, oldest first]
        self.thread_answer = {}  # root rpid -> "deleted" | "refuse once"
        # Oldest first; served newest first.
        self.comments = [self.new_comment() for _ in range(PAGES * PAGE_SIZE)]
        self.comments.sort(key=lambda c: c["ctime"])
        self.give_threads()
        self.initial = self.all_ids()
        self.list_requests = 0
        self.arrivals = 0
        self.refusals = {}

    def rpid(self):
        self.next_rpid += self.rng.randrange(1, 5000)
        return self.next_rpid

    def new_comment(self, root=None, parent=None):
        self.clock += self.rng.randrange(30, 600)
        member = made_up_member(self.rng)
        rpid = self.rpid()
        message = self.rng.choice(MESSAGES)
        place = self.rng.choice(PLACES)
        comment = {"rpid": rpid, "oid": VIDEO, "type": 1, "mid": int(member["mid"]),
                   "root": root["rpid"] if root else 0,
                   "parent": parent["rpid"] if parent else (root["rpid"] if root else 0),
                   "dialog": 0, "count": 0, "rcount": 0, "state": 0, "ctime": self.clock,
                   "rpid_str": str(rpid), "like": self.rng.randrange(0, 3000),
                   "member": member, "content": {"message": message, "members": []},
                   "replies": None,
                   "reply_control": {"max_line": 6, "time_desc": "1天前发布",
                                     "location": "IP属地：" + place}}
        self.truth[rpid] = {"root": comment["root"], "parent": comment["parent"],
                            "ctime": comment["ctime"], "like": comment["like"],
                            "mid": member["mid"], "uname": member["uname"],
                            "sex": member["sex"], "message": message, "location": place,
                            "thread_only": False}
        return comment

    def give_threads(self):
        """Inline replies for some comments, and whole threads for a few."""
        newest_first = self.comments[::-1]
        # (initial position, replies in all, shown inline, how the thread answers)
        special = [(45, 0, 0, None), (47, 2, 2, None), (52, 3, 2, None),
                   (95, 5, 2, "deleted"), (190, 45, 3, None), (270, 4, 3, "refuse once")]
        plain = {i: (self.rng.choice([1, 1, 2]),) for i in range(0, 500, 7)}
        for position, comment in enumerate(newest_first):
            thread = next((s for s in special if s[0] == position), None)
            if thread is None and position in plain:
                count = plain[position][0]
                thread = (position, count, count, None)
            if thread is None or thread[1] == 0:
                continue
            _, total, inline, answer = thread
            replies = []
            for i in range(total):
                parent = replies[self.rng.randrange(len(replies))] if replies and i % 4 == 3 \
                    else None
                replies.append(self.new_comment(root=comment, parent=parent))
            comment["rcount"] = comment["count"] = total
            comment["replies"] = replies[:inline]
            self.truth[comment["rpid"]]["rcount"] = total
            self.truth[comment["rpid"]]["inline"] = inline
            for reply in replies[inline:]:
                self.truth[reply["rpid"]]["thread_only"] = True
            self.threads[comment["rpid"]] = replies
            if answer:
                self.thread_answer[comment["rpid"]] = answer
                for reply in replies[inline:]:
                    self.truth[reply["rpid"]]["unreachable"] = answer == "deleted"
        for rpid, entry in self.truth.items():
            entry.setdefault("rcount", 0)

    def all_ids(self):
        return sorted(self.truth)

    def arrive(self):
        if self.list_requests > 1 and self.arrivals < MAX_ARRIVALS:
            for _ in range(ARRIVALS_PER_REQUEST):
                self.comments.append(self.new_comment())
                self.arrivals += 1

    def comment_page(self, page, logged_in):
        """(reply, what was answered, the IDs it held)"""
        with self.lock:
            self.list_requests += 1
            self.arrive()
            if page == REFUSED_PAGE and self.refusals.get(page, 0) < REFUSALS:
                self.refusals[page] = self.refusals.get(page, 0) + 1
                return ({"code": -412, "message": "请求被拦截", "ttl": 1, "data": None},
                        "refused -412", [])
            total = len(self.comments)
            newest_first = self.comments[::-1]
            if page > 1 and not logged_in:
                return (listing(0, total, None), "not served (no login)", [])
            shown = newest_first[(page - 1) * PAGE_SIZE:page * PAGE_SIZE]
            replies = [strip_location(c, logged_in) for c in shown]
            ids = [c["rpid"] for c in shown] + [r["rpid"] for c in shown for r in c["replies"] or []]
            answer = "listed" if shown else "past the last page"
            return (listing(page, total, replies), answer, ids)

    def thread_page(self, root, page, logged_in):
        with self.lock:
            replies = self.threads.get(root)
            answer = self.thread_answer.get(root)
            if replies is None or answer == "deleted":
                return ({"code": -404, "message": "啥都木有", "ttl": 1, "data": None},
                        "thread -404", [])
            if answer == "refuse once":
                self.thread_answer[root] = None
                return ({"code": -412, "message": "请求被拦截", "ttl": 1, "data": None},
                        "thread refused -412", [])
            shown = replies[(page - 1) * PAGE_SIZE:page * PAGE_SIZE]
            root_comment = next(c for c in self.comments if c["rpid"] == root)
            data = {"page": {"num": page, "size": PAGE_SIZE, "count": len(replies)},
                    "replies": [strip_location(r, logged_in) for r in shown],
                    "root": strip_location(dict(root_comment, replies=None), logged_in),
                    "upper": {"mid": 900001}}
            return ({"code": 0, "message": "0", "ttl": 1, "data": data}, "thread listed",
                    [r["rpid"] for r in shown])


def strip_location(comment, logged_in):
    """The site tells where a commenter was only to a logged-in request."""
    if logged_in:
        return comment
    copy = dict(comment, reply_control={"max_line": 6, "time_desc": "1天前发布"})
    if copy.get("replies"):
        copy["replies"] = [strip_location(r, False) for r in copy["replies"]]
    return copy


def listing(num, count, replies):
    return {"code": 0, "message": "0", "ttl": 1,
            "data": {"page": {"num": num, "size": PAGE_SIZE, "count": count, "acount": count},
                     "config": {"showtopic": 1}, "replies": replies,
                     "upper": {"mid": 900001, "top": None}, "top": None}}


class Logins:
    """The QR codes given out, the login sessions and their end."""
    POLLS = {0: [86101, 86101, 86038], 1: [86101, 86090, 86090, 0]}

    def __init__(self, sessions_file):
        self.lock = threading.Lock()
        self.file = sessions_file
        self.keys = {}  # qrcode_key -> [answers left]
        self.codes = 0
        try:
            with open(sessions_file) as f:
                self.sessions = dict(line.split() for line in f if line.strip())
        except FileNotFoundError:
            self.sessions = {}

    def save(self):
        with open(self.file, "w") as f:
            for session, csrf in self.sessions.items():
                f.write(f"{session} {csrf}\n")

    def generate(self):
        with self.lock:
            key = secrets.token_hex(16)
            self.keys[key] = list(self.POLLS.get(self.codes, [86101, 86090, 0]))
            self.codes += 1
        url = ("https://passport.bilibili.com/h5-app/passport/login/scan?navhide=1"
               f"&qrcode_key={key}&from=")
        return {"code": 0, "message": "0", "ttl": 1, "data": {"url": url, "qrcode_key": key}}

    def poll(self, key):
        """(reply, Set-Cookie values, the state answered)"""
        with self.lock:
            left = self.keys.get(key)
            if left is None:
                state = 86038
            else:
                state = left.pop(0) if len(left) > 1 else left[0]
            data = {"url": "", "refresh_token": "", "timestamp": int(time.time() * 1000),
                    "code": state, "message": {86101: "未扫码", 86090: "二维码已扫码未确认",
                                               86038: "二维码已失效", 0: ""}[state]}
            cookies = []
            if state == 0:
                del self.keys[key]
                session = secrets.token_hex(12) + "%2C1781000000%2Cab12c%2A31"
                csrf = secrets.token_hex(16)
                self.sessions[session] = csrf
                self.save()
                data["url"] = ("https://passport.biligame.com/x/passport-login/web/crossDomain"
                               f"?gourl=https%3A%2F%2Fwww.bilibili.com&ticket={secrets.token_hex(8)}")
                expires = time.strftime("%a, %d %b %Y %H:%M:%S GMT",
                                        time.gmtime(time.time() + 180 * 86400))
                tail = f"; Path=/; Domain=bilibili.com; Expires={expires}"
                cookies = [f"SESSDATA={session}{tail}; HttpOnly; Secure",
                           f"bili_jct={csrf}{tail}",
                           f"DedeUserID=31415926{tail}",
                           f"DedeUserID__ckMd5={secrets.token_hex(8)}{tail}",
                           f"sid={secrets.token_hex(4)}{tail}"]
        return {"code": 0, "message": "0", "ttl": 1, "data": data}, cookies, state

    def live(self, cookies):
        with self.lock:
            return cookies.get("SESSDATA") in self.sessions

    def log_out(self, cookies, form):
        with self.lock:
            session = cookies.get("SESSDATA")
            if session in self.sessions and form.get("biliCSRF") == self.sessions[session]:
                del self.sessions[session]
                self.save()
                return {"code": 0, "status": True, "ts": int(time.time()),
                        "data": {"redirectUrl": "https://www.bilibili.com/"}}, "logged out"
        return {"code": 2202, "message": "csrf 请求非法"}, "logout refused"

    def end_all(self, *_):
        with self.lock:
            self.sessions.clear()
            self.save()


def cookie_map(header):
    cookies = {}
    for item in (header or "").split(";"):
        name, _, value = item.strip().partition("=")
        if name:
            cookies[name] = value
    return cookies


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "Tengine"

    def log_message(self, *_):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.answer(self.rfile.read(length).decode("ascii", "replace"))

    def answer(self, body=""):
        arrived = time.time()
        site, logins = self.server.site, self.server.logins
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        cookies = cookie_map(self.headers.get("Cookie"))
        logged_in = logins.live(cookies)
        set_cookies, ids, status = [], [], 200
        where = (host, url.path)
        if where == ("api.bilibili.com", "/x/v2/reply") and query.get("oid") == str(VIDEO):
            page = int(query.get("pn") or 1)
            reply, what, ids = site.comment_page(page, logged_in)
            what = f"page {page} {what}"
        elif where == ("api.bilibili.com", "/x/v2/reply/reply") and query.get("oid") == str(VIDEO):
            root, page = int(query.get("root") or 0), int(query.get("pn") or 1)
            reply, what, ids = site.thread_page(root, page, logged_in)
            what = f"thread {root} page {page} {what}"
        elif where == ("passport.bilibili.com", "/x/passport-login/web/qrcode/generate"):
            reply = logins.generate()
            what = "qr code " + reply["data"]["url"]
        elif where == ("passport.bilibili.com", "/x/passport-login/web/qrcode/poll"):
            reply, set_cookies, state = logins.poll(query.get("qrcode_key", ""))
            what = f"poll {state}"
        elif where == ("api.bilibili.com", "/x/frontend/finger/spi"):
            reply = {"code": 0, "message": "ok",
                     "data": {"b_3": secrets.token_hex(8).upper() + "infoc",
                              "b_4": secrets.token_hex(12).upper() + "-023121312-0"}}
            what = "finger"
        elif where == ("api.bilibili.com", "/x/web-interface/nav"):
            if logged_in:
                reply = {"code": 0, "message": "0", "ttl": 1,
                         "data": {"isLogin": True, "uname": "测试用的小号", "mid": 31415926}}
            else:
                reply = {"code": -101, "message": "账号未登录", "ttl": 1,
                         "data": {"isLogin": False}}
            what = f"nav isLogin={logged_in}"
        elif where == ("passport.bilibili.com", "/login/exit/v2") and self.command == "POST":
            reply, what = logins.log_out(cookies, dict(urllib.parse.parse_qsl(body)))
        else:
            reply, what, status = {"code": -404, "message": "啥都木有"}, "unexpected", 404
        data = json.dumps(reply, ensure_ascii=False, separators=(",", ":")).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        for cookie in set_cookies:
            self.send_header("Set-Cookie", cookie)
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        record = {"arrived": arrived, "sent": time.time(), "method": self.command, "host": host,
                  "path": url.path, "query": query, "cookies": sorted(cookies),
                  "logged_in": logged_in, "answer": what, "ids": ids,
                  "user_agent": self.headers.get("User-Agent", ""),
                  "referer": self.headers.get("Referer", "")}
        if url.path == "/x/v2/reply":
            write_truth(site, self.server.truth)
        with self.server.log_lock:
            self.server.log.write(json.dumps(record, ensure_ascii=False) + "\n")
            self.server.log.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def write_truth(site, path):
    with site.lock:
        truth = {"video": VIDEO, "initial": site.initial,
                 "comments": {str(k): v for k, v in site.truth.items()}}
    with open(path + ".new", "w") as f:
        json.dump(truth, f, ensure_ascii=False)
    os.replace(path + ".new", path)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--cert", "--key", "--log", "--truth", "--sessions"):
        parser.add_argument(option, required=True)
    parser.add_argument("--port", type=int, default=443)
    options = parser.parse_args()

    site = Site()
    write_truth(site, options.truth)
    server = Server(("127.0.0.1", options.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.truth = options.truth
    server.site, server.logins = site, Logins(options.sessions)
    server.log, server.log_lock = open(options.log, "a", encoding="utf-8"), threading.Lock()
    signal.signal(signal.SIGUSR1, server.logins.end_all)
    print("READY", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
