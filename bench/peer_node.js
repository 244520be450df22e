#!/usr/bin/env node
// Peer for the page-path benchmark: the program's comment pattern run by
// JavaScript's own regular-expression engine (flags "gi") over the reply,
// read from kCommentPattern in app/comment_page.h,
// with the same six labelled lines per match. Reads the reply file first and
// times only the work on the bytes in memory; the listing ends as UTF-8
// bytes, since Node has no GBK encoder of its own.
//
// Prints one JSON line: seconds, records, listing_bytes, peak_rss_kb, reply_bytes.
'use strict';

const fs = require('fs');
const path = require('path');

const SPACE_BASE = 'https://space.example.invalid/';
const COMMENT_PATTERN = fs
  .readFileSync(path.join(__dirname, '..', 'app', 'comment_page.h'), 'utf8')
  .match(/kCommentPattern\[\] =\s*R"re\((.*?)\)re"/s)[1];

function listing(body) {
  const reply = body.toString('utf8');
  const pattern = new RegExp(COMMENT_PATTERN, 'gi');
  const parts = [];
  let number = 0;
  for (const match of reply.matchAll(pattern)) {
    number += 1;
    parts.push(`${number}、 \r\n账户ID:${match[1]}\r\n账户名称:${match[2]}\r\n` +
               `空间地址:${SPACE_BASE}${match[1]}\r\n性别:${match[3]}\r\n` +
               `评论内容:${match[4]}\r\n`);
  }
  return [number, Buffer.from(parts.join(''), 'utf8')];
}

const body = fs.readFileSync(process.argv[2]);
const start = process.hrtime.bigint();
const [records, text] = listing(body);
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(JSON.stringify({
  seconds,
  records,
  listing_bytes: text.length,
  peak_rss_kb: process.resourceUsage().maxRSS,
  reply_bytes: body.length,
}));
