#!/usr/bin/env python3
"""Sample mailboxes for the Norvane demo.

  mailgen.py populate --root DIR --accounts FILE [--owner USER] [--count N]
                      [--few ADDRESS] [--missing]
      Writes a realistic mailbox for every account of FILE (lines "address
      password") into the maildir DIR/<address>/, replacing what was there.
      The --few account gets a handful of mails sent between the others'
      newest ones; --missing writes only the maildirs that do not exist yet.
  mailgen.py deliver --root DIR --to ADDRESS [--subject TEXT] [--body TEXT]
                     [--from "Name <addr>"] [--owner USER]
      Adds one more mail to a mailbox, also while Dovecot serves it.

The mails mix Chinese and English, plain and HTML newsletters,
multipart/alternative and multipart/mixed with attachments, GB2312 and UTF-8
bodies and subjects, long threads and a few odd ones (no subject, no sender
name, an encoded sender, a mail larger than the notifier reads). Only the
standard library is used.
"""

import argparse
import base64
import datetime as dt
import os
import pwd
import quopri
import random
import shutil
import socket
import sys
import time

CRLF = "\n"  # maildir files use LF; Dovecot sends CR LF on the wire

TZ_CN = dt.timezone(dt.timedelta(hours=8))
TZ_US = dt.timezone(dt.timedelta(hours=-5))
TZ_EU = dt.timezone(dt.timedelta(hours=1))


# ---------------------------------------------------------------- encodings

def b_word(text, charset):
    """An RFC 2047 "B" encoded word (split when long, as mailers do)."""
    data = text.encode(charset)
    words, chunk = [], b""
    for ch in text:
        piece = ch.encode(charset)
        if len(chunk) + len(piece) > 45:
            words.append(chunk)
            chunk = b""
        chunk += piece
    if chunk:
        words.append(chunk)
    if not data:
        return ""
    return "\n ".join("=?%s?B?%s?=" % (charset, base64.b64encode(w).decode()) for w in words)


def q_word(text, charset):
    out = []
    for byte in text.encode(charset):
        c = chr(byte)
        if c.isalnum() and byte < 128:
            out.append(c)
        elif c == " ":
            out.append("_")
        else:
            out.append("=%02X" % byte)
    return "=?%s?Q?%s?=" % (charset, "".join(out))


def address(name, addr, charset=None, mode="B"):
    if not name:
        return addr
    if charset is None:
        return '"%s" <%s>' % (name, addr) if any(c in name for c in ",.;") else "%s <%s>" % (name, addr)
    word = b_word(name, charset) if mode == "B" else q_word(name, charset)
    return "%s <%s>" % (word, addr)


def subject_header(text, charset=None, mode="B"):
    if charset is None:
        return text
    return b_word(text, charset) if mode == "B" else q_word(text, charset)


def b64_body(data):
    enc = base64.b64encode(data).decode()
    return CRLF.join(enc[i:i + 76] for i in range(0, len(enc), 76))


def qp_body(data):
    return quopri.encodestring(data).decode("ascii").replace("\r\n", "\n")


def leaf(content_type, text_or_bytes, charset=None, encoding="base64", extra=None):
    """One MIME part: header lines and body."""
    data = text_or_bytes.encode(charset or "ascii") if isinstance(text_or_bytes, str) else text_or_bytes
    ctype = content_type + ('; charset="%s"' % charset if charset else "")
    headers = ["Content-Type: " + ctype, "Content-Transfer-Encoding: " + encoding]
    headers += extra or []
    if encoding == "base64":
        body = b64_body(data)
    elif encoding == "quoted-printable":
        body = qp_body(data)
    else:
        body = data.decode(charset or "ascii")
    return headers, body


def multipart(subtype, parts, boundary):
    headers = ['Content-Type: multipart/%s;%s\tboundary="%s"' % (subtype, CRLF, boundary)]
    lines = ["This is a multi-part message in MIME format.", ""]
    for h, b in parts:
        lines.append("--" + boundary)
        lines.extend(h)
        lines.append("")
        lines.append(b)
    lines.append("--" + boundary + "--")
    lines.append("")
    return headers, CRLF.join(lines)


def attachment(ctype, filename, data):
    disp = ['Content-Disposition: attachment; filename="%s"' % filename]
    return leaf(ctype + '; name="%s"' % filename, data, None, "base64", disp)


# ------------------------------------------------------------------- content

def fake_pdf(title, size=2400):
    head = ("%%PDF-1.4\n%% %s\n1 0 obj << /Type /Catalog >> endobj\n" % title).encode()
    rnd = random.Random(title)
    return head + bytes(rnd.randrange(256) for _ in range(size))


def fake_jpeg(seed, size):
    rnd = random.Random(seed)
    return b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01" + bytes(rnd.randrange(256) for _ in range(size)) + b"\xff\xd9"


NEWSLETTER_EN = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body {{ font-family: Arial, sans-serif; color: #333; }} .item {{ margin: 12px 0; }}
h2 {{ color: #0b5394; }} a {{ color: #0b5394; }}
</style></head>
<body><table width="600" align="center"><tr><td>
<h1>This Week in Tech &#8212; Issue {issue}</h1>
<p>Hello {name},</p>
<div class="item"><h2>Open standards win again</h2><p>Mail clients agree on a common way to show
unsubscribe links &amp; list headers.</p></div>
<div class="item"><h2>Five stories we are reading</h2><ul><li>Faster search in web mail</li>
<li>Why POP3 is still everywhere</li><li>Batteries that last a week</li></ul></div>
<p><a href="http://news.example/unsubscribe">Unsubscribe</a> &middot; You get this mail because you signed up.</p>
</td></tr></table></body></html>
"""

NEWSLETTER_CN = """<html><head><meta http-equiv="Content-Type" content="text/html; charset=gb2312">
<title>双十一限时特惠</title></head>
<body bgcolor="#ffffff"><center><table width="640" border="0"><tr><td>
<h1 style="color:#c00">【双十一】全场五折起，限时三天！</h1>
<p>尊敬的会员{name}：</p>
<p>感谢您一直以来的支持。11月11日零点起，数码、家电、图书全场五折起，满200元再减30元。</p>
<table border="1" cellpadding="4"><tr><th>商品</th><th>原价</th><th>特价</th></tr>
<tr><td>无线耳机</td><td>399元</td><td>199元</td></tr>
<tr><td>电热水壶</td><td>129元</td><td>69元</td></tr></table>
<p>活动详情请访问 <a href="http://shop.example/1111">活动页面</a>。</p>
<p style="font-size:12px;color:#999">如不希望再收到此类邮件，请点击退订。</p>
</td></tr></table></center></body></html>
"""


class Mailbox:
    """Builds the sample mails of one account, oldest first."""

    def __init__(self, owner, now):
        self.owner = owner
        self.user = owner.split("@")[0]
        self.domain = owner.split("@")[-1]
        self.now = now
        self.mails = []  # (datetime, text)
        self.seq = 0

    def add(self, when, headers, body_headers, body, extra=None):
        self.seq += 1
        msgid = "<%s.%d.%s@%s>" % (when.strftime("%Y%m%d%H%M%S"), self.seq, self.user, "demo.mail")
        lines = list(headers)
        lines.append("To: " + self.owner)
        lines.append("Date: " + when.strftime("%a, %d %b %Y %H:%M:%S %z"))
        lines.append("Message-ID: " + (extra or {}).get("id", msgid))
        for h in (extra or {}).get("more", []):
            lines.append(h)
        lines.append("MIME-Version: 1.0")
        lines.extend(body_headers)
        text = CRLF.join(lines) + CRLF + CRLF + body
        if not text.endswith(CRLF):
            text += CRLF
        self.mails.append((when, text))
        return msgid

    def ago(self, days, hours=0, minutes=0, tz=TZ_CN):
        return (self.now - dt.timedelta(days=days, hours=hours, minutes=minutes)).astimezone(tz)


def build_mailbox(owner, now, count):
    mb = Mailbox(owner, now)
    name = mb.user
    home = "Kelvo" if mb.domain.startswith("kelvo") else "Orvik"

    # 1. Welcome: HTML + plain alternative, UTF-8, encoded sender name.
    h_plain = leaf("text/plain", "欢迎使用 %s 邮箱！\n\n您的账号 %s 已经开通。\n在网页版中可以设置签名、过滤器和自动回复。\n\n%s 邮箱团队\n"
                   % (home, owner, home), "utf-8", "base64")
    h_html = leaf("text/html", "<html><body><h2>欢迎使用 %s 邮箱！</h2><p>您的账号 <b>%s</b> 已经开通。</p>"
                  "<p>在网页版中可以设置签名、过滤器和自动回复。</p><p>%s 邮箱团队</p></body></html>"
                  % (home, owner, home), "utf-8", "base64")
    mb.add(mb.ago(30), ["From: " + address("%s 邮箱团队" % home, "service@%s" % mb.domain, "utf-8"),
                        "Subject: " + subject_header("欢迎使用 %s 邮箱" % home, "utf-8")],
           *multipart("alternative", [h_plain, h_html], "----=_welcome_0001"))

    # 2. English plain text, 7bit.
    mb.add(mb.ago(27, 5, tz=TZ_EU), ["From: Tom Becker <tom.becker@example.com>", "Subject: Lunch on Friday?"],
           ["Content-Type: text/plain; charset=us-ascii", "Content-Transfer-Encoding: 7bit"],
           "Hi %s,\n\nAre you free for lunch on Friday? The new noodle place near the station\n"
           "opens at 11:30. I can book a table for three.\n\nCheers,\nTom\n" % name)

    # 3. GB2312 subject, sender and body.
    mb.add(mb.ago(26, 2), ["From: " + address("王芳", "wangfang@public2.test", "gb2312"),
                           "Subject: " + subject_header("周末聚会的安排", "gb2312")],
           *leaf("text/plain", "大家好：\n\n这周六下午三点在老地方聚会，请带上上次的照片。\n如果不能来，请提前告诉我。\n\n王芳\n",
                 "gb2312", "base64"))

    # 4. HTML-only English newsletter, quoted-printable.
    mb.add(mb.ago(25, 1, tz=TZ_US), ["From: Tech Weekly <newsletter@techweekly.example>",
                                      "Subject: This Week in Tech: 5 stories you should not miss",
                                      "List-Unsubscribe: <http://news.example/unsubscribe>"],
           *leaf("text/html", NEWSLETTER_EN.format(issue=42, name=name), "utf-8", "quoted-printable"))

    # 5-9. A Chinese thread, UTF-8 quoted-printable, subject Q-encoded.
    topic = "项目进度汇报"
    first = mb.add(mb.ago(24, 3), ["From: " + address("李雷", "lilei@acme.test", "utf-8", "Q"),
                                   "Subject: " + subject_header(topic, "utf-8", "Q")],
                   *leaf("text/plain", "各位：\n\n本周完成了登录模块和新邮件提醒的开发，下周开始联调短信功能。\n"
                         "附件是详细的进度表，请查收。\n\n李雷\n", "utf-8", "quoted-printable"))
    refs = [first]
    quoted = "> 本周完成了登录模块和新邮件提醒的开发，下周开始联调短信功能。"
    replies = [("韩梅梅", "hanmeimei@acme.test", "收到。联调需要的测试账号我今天下午发给你。"),
               ("李雷", "lilei@acme.test", "好的，谢谢！另外服务器的端口需要开放 8060 和 8091。"),
               ("张伟", "zhangwei@acme.test", "端口已经开放，请再试一下。如有问题随时找我。"),
               ("韩梅梅", "hanmeimei@acme.test", "测试通过了，周五可以演示。")]
    for i, (who, addr, text) in enumerate(replies):
        body = "%s\n\n在 %s，%s 写道：\n%s\n" % (text, mb.ago(24 - i, 1).strftime("%Y-%m-%d %H:%M"),
                                                replies[i - 1][0] if i else "李雷", quoted)
        quoted = "\n".join("> " + line for line in (text + "\n" + quoted).split("\n"))
        msg = mb.add(mb.ago(23 - i, 2 + i), ["From: " + address(who, addr, "utf-8"),
                                             "Subject: " + subject_header("Re: " + topic, "utf-8"),
                                             "In-Reply-To: " + refs[-1],
                                             "References: " + " ".join(refs)],
                     *leaf("text/plain", body, "utf-8", "quoted-printable"))
        refs.append(msg)

    # 10. multipart/mixed with a PDF.
    inv_body = leaf("text/plain", "Dear customer,\n\nplease find attached invoice 2024-031 for your order.\n"
                    "Payment is due within 30 days.\n\nAccounts team\nNorthwind Supplies\n", "utf-8", "7bit")
    mb.add(mb.ago(20, 4, tz=TZ_EU), ["From: Northwind Accounts <billing@northwind.example>",
                                      "Subject: Invoice 2024-031"],
           *multipart("mixed", [inv_body, attachment("application/pdf", "invoice-2024-031.pdf",
                                                     fake_pdf("invoice"))], "----=_mixed_invoice"))

    # 11. No subject at all, address-only sender.
    mb.add(mb.ago(19, 6), ["From: 13900001111@public5.test"],
           ["Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit"],
           "到了给我回个电话。\n\n-- 来自我的手机\n")

    # 12. GB2312 HTML newsletter, multipart/alternative.
    promo_plain = leaf("text/plain", "【双十一】全场五折起，限时三天！满200元再减30元。活动详情：http://shop.example/1111\n",
                       "gb2312", "base64")
    promo_html = leaf("text/html", NEWSLETTER_CN.format(name=name), "gb2312", "base64")
    mb.add(mb.ago(17, 2), ["From: " + address("优选商城", "promo@shop.example", "gb2312"),
                           "Subject: " + subject_header("【促销】双十一限时特惠，全场五折起", "gb2312")],
           *multipart("alternative", [promo_plain, promo_html], "----=_promo_1111"))

    # 13. Sender without a name.
    mb.add(mb.ago(15, 9, tz=TZ_US), ["From: noreply@accounts.example", "Subject: New sign-in to your account"],
           *leaf("text/plain", "We noticed a new sign-in to your account from a Linux computer.\n"
                 "If this was you, you can ignore this message.\n", "us-ascii", "7bit"))

    # 14-17. A long English thread with growing quotes.
    thread = [("Sarah Lin", "sarah.lin@acme.test", "Shall we hold the Q3 planning offsite on the 14th? "
               "The lake venue has rooms for twelve."),
              ("Mark Evans", "mark.evans@acme.test", "The 14th works for me. Can we add a session on the mail "
               "notifier roadmap?"),
              ("Sarah Lin", "sarah.lin@acme.test", "Added. Agenda v2 is attached to the calendar invite."),
              ("Priya Nair", "priya.nair@acme.test", "I'll bring the numbers from the usage reports. See you there!")]
    refs, quoted = [], ""
    for i, (who, addr, text) in enumerate(thread):
        body = text + "\n"
        if quoted:
            body += "\nOn %s, %s wrote:\n%s\n" % (mb.ago(14 - i, 0, tz=TZ_US).strftime("%a, %b %d"), thread[i - 1][0],
                                                  quoted)
        quoted = "\n".join("> " + line for line in body.rstrip("\n").split("\n"))
        more = (["In-Reply-To: " + refs[-1], "References: " + " ".join(refs)] if refs else [])
        msg = mb.add(mb.ago(14 - i, 3, tz=TZ_US),
                     ["From: " + address(who, addr), "Subject: " + ("Re: " if i else "") + "Q3 planning offsite"],
                     ["Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit"], body,
                     {"more": more})
        refs.append(msg)

    # 18. Chinese attachment name (RFC 2231), GB2312 text attachment.
    minutes_body = leaf("text/plain", "各位好，会议纪要见附件，请补充遗漏的内容。\n", "utf-8", "base64")
    minutes = leaf("text/plain", "会议纪要\n一、短信功能本月上线。\n二、新闻弹窗改为三十分钟刷新。\n", "gb2312",
                   "base64", ["Content-Disposition: attachment;\n\tfilename*=UTF-8''%E4%BC%9A%E8%AE%AE%E7%BA%AA%E8%A6%81.txt"])
    minutes[0][0] = 'Content-Type: text/plain; charset="gb2312"; name="%s"' % b_word("会议纪要.txt", "utf-8")
    mb.add(mb.ago(10, 5), ["From: " + address("韩梅梅", "hanmeimei@acme.test", "gb2312", "Q"),
                           "Subject: " + subject_header("会议纪要及附件", "gb2312")],
           *multipart("mixed", [minutes_body, minutes], "----=_minutes_2"))

    # 19. Latin-1 quoted-printable.
    mb.add(mb.ago(9, 2, tz=TZ_EU), ["From: " + address("René Dubois", "rene@cafe.example", "iso-8859-1", "Q"),
                                     "Subject: " + subject_header("Menu du café pour vendredi", "iso-8859-1", "Q")],
           *leaf("text/plain", "Bonjour,\n\nVendredi: crêpes, café au lait et tarte aux pommes.\nÀ bientôt !\n",
                 "iso-8859-1", "quoted-printable"))

    # 20. A mail larger than the notifier reads (about 120 KB).
    photos_body = leaf("text/plain", "Here are the photos from the trip. The big one is the view from the top!\n",
                       "utf-8", "7bit")
    mb.add(mb.ago(7, 8, tz=TZ_US), ["From: Anna Schmidt <anna.schmidt@example.com>", "Subject: Photos from the trip"],
           *multipart("mixed", [photos_body,
                                attachment("image/jpeg", "summit.jpg", fake_jpeg("summit", 90000)),
                                attachment("image/jpeg", "lake.jpg", fake_jpeg("lake", 30000))], "----=_photos"))

    # 21. Bounce from the mailer daemon.
    report = leaf("text/plain", "This is the mail system at host mx.demo.mail.\n\nI'm sorry to have to inform you "
                  "that your message could not be delivered.\n\n<nobody@nowhere.example>: host not found\n",
                  "us-ascii", "7bit")
    status = leaf("message/delivery-status", "Reporting-MTA: dns; mx.demo.mail\n\nFinal-Recipient: rfc822; "
                  "nobody@nowhere.example\nAction: failed\nStatus: 5.1.2\n", None, "7bit")
    mb.add(mb.ago(6, 1), ["From: MAILER-DAEMON@demo.mail (Mail Delivery System)",
                          "Subject: Undelivered Mail Returned to Sender"],
           *multipart("report; report-type=delivery-status", [report, status], "----=_bounce"))

    # 22. A very long mixed subject, UTF-8 B.
    mb.add(mb.ago(5, 3), ["From: " + address("产品团队", "product@%s" % mb.domain, "utf-8"),
                          "Subject: " + subject_header("【重要通知】Norvane 邮件提醒客户端 1.9 版本更新说明：新增免费短信、"
                                                       "新闻弹窗与一键进入网页邮箱等多项功能，请及时升级", "utf-8")],
           *leaf("text/plain", "新版本修正了若干问题，并改进了新邮件提醒的速度。\n", "utf-8", "base64"))

    # 23. Encoded sender in lower-case charset name, plain body without charset.
    mb.add(mb.ago(4, 6), ["From: =?gb2312?B?%s?= <chenjing@public7.test>" % base64.b64encode("陈静".encode("gb2312")).decode(),
                          "Subject: =?gb2312?B?%s?=" % base64.b64encode("下周的出差报销单".encode("gb2312")).decode()],
           ["Content-Type: text/plain", "Content-Transfer-Encoding: base64"],
           b64_body("报销单已经填好，放在你桌上了，记得签字。\n".encode("gb2312")))

    # 24. English HTML newsletter with an alternative part.
    nl_plain = leaf("text/plain", "Orvik Cloud monthly: storage doubled for free accounts, new calendar app, "
                    "and tips for a tidy inbox.\n", "utf-8", "quoted-printable")
    nl_html = leaf("text/html", "<html><body style='font-family:Georgia'><h1>Orvik Cloud monthly</h1>"
                   "<p>Storage <b>doubled</b> for free accounts.</p><p>New calendar app &ndash; try it today.</p>"
                   "<!-- tracking pixel --><img src='http://news.example/p.gif' width='1' height='1'></body></html>",
                   "utf-8", "quoted-printable")
    mb.add(mb.ago(2, 2, tz=TZ_EU), ["From: Orvik Cloud <monthly@orvik-cloud.example>",
                                     "Subject: Orvik Cloud monthly: storage doubled"],
           *multipart("alternative", [nl_plain, nl_html], "----=_monthly"))

    # 25. The newest: a short Chinese note, UTF-8 8bit.
    mb.add(mb.ago(0, 1), ["From: " + address("张伟", "zhangwei@acme.test", "utf-8"),
                          "Subject: " + subject_header("明天上午十点开会", "utf-8")],
           ["Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit"],
           "明天上午十点在三楼会议室开会，讨论演示环境的安排。\n请准时参加。\n")

    mb.mails.sort(key=lambda m: m[0])
    if count and count < len(mb.mails):
        mb.mails = mb.mails[-count:]
    return mb.mails


def build_few_mailbox(owner, now):
    """A second account's handful of mails. Their dates fall between those of
    the full mailbox's newest mails, in other zones, so that a popup merging
    both accounts alternates between them."""
    mb = Mailbox(owner, now)
    mb.add(mb.ago(8, 4, tz=TZ_EU), ["From: Lena Vogel <lena.vogel@example.com>",
                                     "Subject: Book club: next title"],
           ["Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit"],
           "Hi,\n\nnext month we read \"The Remains of the Day\". Same caf\u00e9, first Thursday.\n\nLena\n")
    mb.add(mb.ago(4, 22), ["From: " + address("快递助手", "notice@express.example", "utf-8"),
                           "Subject: " + subject_header("您的包裹已到达小区驿站", "utf-8")],
           *leaf("text/plain", "您的包裹已到达小区驿站，取件码 6-2-1043，请在三天内领取。\n", "utf-8", "base64"))
    mb.add(mb.ago(3, 1, tz=TZ_US), ["From: Orvik Calendar <calendar@orvik.test>",
                                     "Subject: Reminder: dentist appointment on Monday"],
           *leaf("text/plain", "This is a reminder of your appointment on Monday at 9:30.\n", "us-ascii", "7bit"))
    mb.add(mb.ago(1, 6), ["From: " + address("妈妈", "mama@public3.test", "gb2312"),
                          "Subject: " + subject_header("周末回家吃饭吗", "gb2312")],
           *leaf("text/plain", "周末回家吃饭吗？做了你爱吃的红烧肉。\n", "gb2312", "base64"))
    mb.add(mb.ago(0, 0, 25), ["From: " + address("李雷", "lilei@acme.test", "utf-8"),
                              "Subject: " + subject_header("演示改到下午三点", "utf-8")],
           ["Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit"],
           "明天的演示改到下午三点，会议室不变。\n")
    mb.mails.sort(key=lambda m: m[0])
    return mb.mails


# ------------------------------------------------------------------ maildir

HOST = socket.gethostname().replace("/", "_").replace(":", "_") or "localhost"


def maildir_of(root, addr):
    return os.path.join(root, addr)


def owner_ids(owner):
    if not owner:
        return None
    pw = pwd.getpwnam(owner)
    return pw.pw_uid, pw.pw_gid


def chown_tree(path, ids):
    if not ids:
        return
    for base, dirs, files in os.walk(path):
        os.chown(base, *ids)
        for f in files:
            os.chown(os.path.join(base, f), *ids)


def write_mail(md, when_ts, seq, text, ids, folder="new"):
    """tmp/ first, then a rename: a reader never sees half a mail. The name
    starts with the time so Dovecot gives the mails their numbers in order."""
    name = "%d.M%06dP%dQ%d.%s" % (int(when_ts), seq % 1000000, os.getpid(), seq, HOST)
    tmp = os.path.join(md, "tmp", name)
    data = text.encode("utf-8", "surrogateescape")
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    if ids:
        os.chown(tmp, *ids)
    final = os.path.join(md, folder, name + (":2,S" if folder == "cur" else ""))
    os.rename(tmp, final)
    return final


def ensure_maildir(md, ids):
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(md, sub), exist_ok=True)
    chown_tree(md, ids)


def read_accounts(path):
    accounts = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                accounts.append(line.split()[0])
    return accounts


def cmd_populate(args):
    ids = owner_ids(args.owner)
    now = dt.datetime.now(dt.timezone.utc)
    os.makedirs(args.root, exist_ok=True)
    if ids:
        os.chown(args.root, *ids)
    for addr in read_accounts(args.accounts):
        md = maildir_of(args.root, addr)
        if args.missing and os.path.isdir(md):
            continue
        shutil.rmtree(md, ignore_errors=True)
        ensure_maildir(md, ids)
        mails = build_few_mailbox(addr, now) if addr in (args.few or []) else build_mailbox(addr, now, args.count)
        for seq, (when, text) in enumerate(mails, 1):
            # Older mails were already seen in the web mailbox: they sit in cur/.
            write_mail(md, when.timestamp(), seq, text, ids, "cur" if seq < len(mails) - 3 else "new")
        print("%s: %d mails" % (addr, len(mails)))
    return 0


NEW_MAILS = [
    ("王芳", "wangfang@public2.test", "gb2312", "周五晚上一起吃饭吗？", "周五晚上七点，公司楼下的火锅店，我已经订好位子了。"),
    ("Tom Becker", "tom.becker@example.com", None, "Quick question about the demo",
     "Is the demo environment still running? I'd like to try the SMS window."),
    ("系统通知", "notice@orvik.test", "utf-8", "您的邮箱容量已扩充至 10GB", "恭喜！您的邮箱容量已免费扩充至 10GB。"),
    ("Sarah Lin", "sarah.lin@acme.test", None, "Slides for tomorrow", "Here are the slides for tomorrow's review."),
]


def cmd_deliver(args):
    ids = owner_ids(args.owner)
    md = maildir_of(args.root, args.to)
    if not os.path.isdir(os.path.join(md, "new")):
        print("mailgen: no mailbox for %s under %s" % (args.to, args.root), file=sys.stderr)
        return 1
    rnd = random.Random()
    name, addr, charset, subject, body = rnd.choice(NEW_MAILS)
    if args.subject is not None:
        subject, charset = args.subject, "utf-8"
    if args.body is not None:
        body = args.body
    if args.sender:
        sender = args.sender
    else:
        sender = address(name, addr, "utf-8" if any(ord(c) > 127 for c in name) else None)
    now = dt.datetime.now(TZ_CN)
    subj = subject_header(subject, "utf-8") if any(ord(c) > 127 for c in subject) else subject
    stamp = now.strftime("%Y%m%d%H%M%S%f")
    text = CRLF.join([
        "From: " + sender, "To: " + args.to, "Subject: " + subj,
        "Date: " + now.strftime("%a, %d %b %Y %H:%M:%S %z"),
        "Message-ID: <%s.deliver@demo.mail>" % stamp, "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit", "", body, ""])
    path = write_mail(md, time.time(), int(now.microsecond), text, ids, "new")
    print("delivered to %s: %s (%s)" % (args.to, subject, os.path.basename(path)))
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description="Sample mailboxes for the Norvane demo")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("populate", help="write the sample mailbox of every account")
    p.add_argument("--root", required=True, help="maildir root: one maildir per address below it")
    p.add_argument("--accounts", required=True, help='file of "address password" lines')
    p.add_argument("--owner", help="user that must own the maildirs (the mail server's)")
    p.add_argument("--count", type=int, default=0, help="keep only the newest N mails")
    p.add_argument("--few", action="append", metavar="ADDRESS",
                   help="give this account a handful of mails between the others' newest (repeatable)")
    p.add_argument("--missing", action="store_true", help="write only the maildirs that do not exist yet")
    d = sub.add_parser("deliver", help="add one more mail to a mailbox")
    d.add_argument("--root", required=True)
    d.add_argument("--to", required=True)
    d.add_argument("--subject")
    d.add_argument("--body")
    d.add_argument("--from", dest="sender")
    d.add_argument("--owner")
    args = parser.parse_args(argv)
    return cmd_populate(args) if args.command == "populate" else cmd_deliver(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
