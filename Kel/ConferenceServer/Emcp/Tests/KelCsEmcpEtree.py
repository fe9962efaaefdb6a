#!/usr/bin/env python3
"""An independent reader of the EMCP and KCAP documents: reads one document a
line with xml.etree and writes each back in the encoders' own form (no
namespace, no white space, the three escapes), so the test can compare trees."""
import sys
import xml.etree.ElementTree as ET


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")


def ser(e):
    tag = e.tag.split("}")[-1]
    attrs = "".join(' %s="%s"' % (k.split("}")[-1], esc(v)) for k, v in e.attrib.items())
    inner = esc(e.text or "") + "".join(ser(c) + esc(c.tail or "") for c in e)
    return "<%s%s>%s</%s>" % (tag, attrs, inner, tag)


for line in sys.stdin:
    line = line.rstrip("\n")
    if line:
        print(ser(ET.fromstring(line)))
