#!/usr/bin/env python3
"""Writes licensing.html from the Debian copyright files of the software the service ships with.

Run again after a dependency's package changes: make-licensing.py > licensing.html
"""
import html
import re
import sys

DOC = "/usr/share/doc"

# (title, package, how much of its copyright file)
PACKAGES = [
    ("CivetWeb", "libcivetweb1", "all"),
    ("Protocol Buffers", "libprotobuf32", "all"),
    ("libxml2", "libxml2", "all"),
    ("libcurl", "libcurl4", "all"),
    ("FreeImage", "libfreeimage3", "all"),
    ("uriparser", "liburiparser1", "all"),
    ("Boost", "libboost1.74-dev", "boost"),
    ("Abseil", "libabsl20220623", "all"),
    # Header-only, compiled into the binary for its built-in self-checks.
    ("Catch", "catch", "all"),
    ("jQuery", "libjs-jquery", "all"),
]


def boost(text):
    # The file lists every source folder under one licence; its head and that licence suffice.
    head = text.split("\n\n", 1)[0]
    licence = re.search(r"^License: BSL-1\.0\n(?: .*\n)+", text, re.M)
    return head + "\n\n" + licence.group(0)


def main():
    out = [
        "<!DOCTYPE html>",
        "<html>",
        "<head>",
        '<meta charset="UTF-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        '<link rel="stylesheet" href="/qx4100/assets/stylesheet.css">',
        "<title>Orvanta QX-4100 Service</title>",
        "</head>",
        "<body>",
        '<div id="banner"><span>Orvanta QX-4100 Service</span></div>',
        "<header><h1>Licences</h1></header>",
        '<main id="content">',
        "<p>The QX-4100 service uses the following third-party software. Their copyright",
        "notices and licences follow.</p>",
        "<ul>",
    ]
    for title, package, _ in PACKAGES:
        out.append('<li><a href="#%s">%s</a></li>' % (package, html.escape(title)))
    out.append("</ul>")
    for title, package, part in PACKAGES:
        with open("%s/%s/copyright" % (DOC, package), encoding="utf-8") as f:
            text = f.read()
        if part == "boost":
            text = boost(text)
        out.append('<section class="licence" id="%s">' % package)
        out.append("<h2>%s</h2>" % html.escape(title))
        out.append("<pre>%s</pre>" % html.escape(text.rstrip("\n")))
        if "/usr/share/common-licenses/Apache-2.0" in text:
            with open("/usr/share/common-licenses/Apache-2.0", encoding="utf-8") as f:
                out.append("<h3>Apache License, Version 2.0</h3>")
                out.append("<pre>%s</pre>" % html.escape(f.read().rstrip("\n")))
        out.append("</section>")
    out += ["</main>", "</body>", "</html>", ""]
    sys.stdout.write("\n".join(out))


main()
