#!/usr/bin/python3
"""Stands in for the web browser in the Google sign-in tests.

Registered as the desktop's handler for http and https URLs in a private XDG
data folder, it is started by the client with the service's authorisation
URL. It notes the URL in LOG, then does what INSTRUCTIONS says, on the local
service's consent page, as a person would:

    approve EMAIL NAME   fill in the form and press "Allow"
    deny                 press "Cancel"
    ignore               nothing (the person walks away)

Usage: google_consent_browser.py INSTRUCTIONS LOG URL
"""
import html
import re
import sys
import urllib.parse
import urllib.request


def submit(page_url, page, action, fields):
    form = re.search(r'<form method="post" action="([^"]+/%s)">(.*?)</form>' % action, page, re.S)
    if not form:
        sys.exit("no %s form on the consent page" % action)
    request_id = re.search(r'name="requestId" value="([^"]*)"', form.group(2))
    fields = dict(fields, requestId=html.unescape(request_id.group(1)))
    target = urllib.parse.urljoin(page_url, html.unescape(form.group(1)))
    body = urllib.parse.urlencode(fields).encode()
    try:
        urllib.request.urlopen(target, data=body, timeout=10).read()
    except urllib.error.HTTPError:
        pass  # a refusal page: the client learns of it by its poll


def main():
    instructions, log, url = sys.argv[1:4]
    with open(log, "a") as notes:
        notes.write(url + "\n")
    words = open(instructions).read().split()
    if not words or words[0] == "ignore":
        return
    page = urllib.request.urlopen(url, timeout=10).read().decode("utf-8")
    if words[0] == "approve":
        submit(url, page, "approve", {"email": words[1], "name": words[2]})
    elif words[0] == "deny":
        submit(url, page, "deny", {})


if __name__ == "__main__":
    main()
