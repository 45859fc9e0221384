#!/usr/bin/env python3
"""A stand-in for the user's web browser, installed by the end-to-end tests as the desktop's
handler for https links.

    fake_browser.py URL

It loads the page (trusting the development CA named by OMBRAX_CA_FILE), submits the page's only
form as a click on its button would, and does with the answer's redirect what a browser does with
a link of a scheme it cannot show itself: hands it to the desktop (`gio open LINK`, or the command in
OMBRAX_E2E_BROWSER_OPEN, split at spaces, with the link added as its last argument). Each run appends
{"url", "link", "gio_exit"} or {"url", "error"} to the file named by OMBRAX_E2E_BROWSER_LOG.
With OMBRAX_E2E_BROWSER_FOLLOW=0 it only records {"url"}: a user who has not finished signing in yet.
"""
import html.parser
import json
import os
import ssl
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request


class FormReader(html.parser.HTMLParser):
    """The first form: its action, method and the named inputs' values."""

    def __init__(self):
        super().__init__()
        self.form = None
        self.fields = {}
        self._inside = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form" and self.form is None:
            self.form = {"action": a.get("action", ""), "method": (a.get("method") or "get").lower()}
            self._inside = True
        elif tag == "input" and self._inside and a.get("name"):
            self.fields[a["name"]] = a.get("value", "")

    def handle_endtag(self, tag):
        if tag == "form":
            self._inside = False


class KeepRedirects(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None  # the redirect is read, not followed


def follow_signin(url):
    context = ssl.create_default_context(cafile=os.environ["OMBRAX_CA_FILE"])
    opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=context), KeepRedirects())
    with opener.open(url, timeout=15) as page:
        reader = FormReader()
        reader.feed(page.read().decode("utf-8", "replace"))
    if reader.form is None:
        raise RuntimeError("the page has no form")
    target = urllib.parse.urljoin(url, reader.form["action"])
    body = urllib.parse.urlencode(reader.fields).encode()
    try:
        with opener.open(urllib.request.Request(target, data=body, method="POST"), timeout=15) as answer:
            raise RuntimeError(f"the form answered {answer.status} without a redirect")
    except urllib.error.HTTPError as e:
        if e.code not in (301, 302, 303, 307, 308) or not e.headers.get("Location"):
            raise RuntimeError(f"the form answered {e.code}")
        return urllib.parse.urljoin(target, e.headers["Location"])


def main():
    url = sys.argv[1] if len(sys.argv) > 1 else ""
    record = {"url": url}
    if os.environ.get("OMBRAX_E2E_BROWSER_FOLLOW") == "0":
        record["stayed"] = True
    else:
        visit(url, record)
    log = os.environ.get("OMBRAX_E2E_BROWSER_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
    return 0 if "error" not in record else 1


def visit(url, record):
    try:
        link = follow_signin(url)
        record["link"] = link
        opener = os.environ.get("OMBRAX_E2E_BROWSER_OPEN", "gio open").split()
        record["gio_exit"] = subprocess.run(opener + [link]).returncode
    except Exception as e:  # the log is the only witness; record whatever went wrong
        record["error"] = f"{type(e).__name__}: {e}"


if __name__ == "__main__":
    sys.exit(main())
