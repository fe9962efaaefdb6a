#!/usr/bin/env python3
"""An independent reader of XML documents for the binding tests: reads one
document a line with xml.etree and writes each back in the encoders' own form
(local names only, no namespace declarations, no white space, the three
escapes), so a test can compare trees.

With --kept-attribute an element's attributes become the one attribute
"unparsedAttr" holding the last one's value, which is how a binding whose
types keep undeclared attributes writes them back."""
import sys
import xml.etree.ElementTree as ET

KEPT = "--kept-attribute" in sys.argv[1:]


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")


def attributes(e):
    if KEPT:
        values = list(e.attrib.values())
        return ' unparsedAttr="%s"' % esc(values[-1]) if values else ""
    return "".join(' %s="%s"' % (k.split("}")[-1], esc(v)) for k, v in e.attrib.items())


def ser(e):
    tag = e.tag.split("}")[-1]
    inner = esc(e.text or "") + "".join(ser(c) + esc(c.tail or "") for c in e)
    return "<%s%s>%s</%s>" % (tag, attributes(e), inner, tag)


for line in sys.stdin:
    line = line.rstrip("\n")
    if line:
        print(ser(ET.fromstring(line)))
