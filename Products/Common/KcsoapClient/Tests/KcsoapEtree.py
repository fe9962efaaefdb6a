#!/usr/bin/env python3
"""An independent reader of portal answers: reads one document a line with
xml.etree and writes its tree back in one plain form (local names only, no
namespace declarations, the three escapes). An element's own attributes become
the one attribute "unparsedAttr" holding the last one's value, which is how the
binding keeps attributes no schema names, so a portal's answer and the
binding's rewrite of it give the same line."""
import sys
import xml.etree.ElementTree as ET


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")


def ser(e):
    tag = e.tag.split("}")[-1]
    values = list(e.attrib.values())
    attr = ' unparsedAttr="%s"' % esc(values[-1]) if values else ""
    inner = esc(e.text or "") + "".join(ser(c) + esc(c.tail or "") for c in e)
    return "<%s%s>%s</%s>" % (tag, attr, inner, tag)


for line in sys.stdin:
    line = line.rstrip("\n")
    if line:
        print(ser(ET.fromstring(line)))
