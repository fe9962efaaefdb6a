#!/usr/bin/env python3
"""Checks of the binding generator on small schemas: the shapes it takes and
the messages with which it refuses what it does not take. Run by ctest; the
generated C++ itself is compiled and exercised by the Xml tests."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kelxsdgen.py")

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:kel="urn:talvo:xsd-binding"
           xmlns:T="urn:t" targetNamespace="urn:t" elementFormDefault="unqualified">
  <xs:element name="root" type="T:TRoot"/>
  <xs:simpleType name="TBasic">
    <xs:restriction base="xs:string">
      <xs:enumeration value="closed"/>
      <xs:enumeration value="open"/>
    </xs:restriction>
  </xs:simpleType>
  <xs:simpleType name="TLevel">
    <xs:restriction base="xs:unsignedInt">
      <xs:enumeration value="1"/>
      <xs:enumeration value="2"/>
      <xs:enumeration value="5"/>
    </xs:restriction>
  </xs:simpleType>
"""


def generate(body, others=None, header=False, schema_attrs=""):
    """(exit status, stderr, source text) of the generator on one schema;
    others maps further file names in the same folder to their text. With
    header, the header's text follows the source's. schema_attrs are added
    to the xs:schema start tag."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "M", "Schema"))
        with open(os.path.join(root, "M", "Schema", "T.xsd"), "w", encoding="utf-8") as f:
            f.write(HEAD.replace('elementFormDefault="unqualified"',
                                 'elementFormDefault="unqualified" ' + schema_attrs) + body + "</xs:schema>\n")
        for name, text in (others or {}).items():
            with open(os.path.join(root, "M", "Schema", name), "w", encoding="utf-8") as f:
                f.write(text)
        out = os.path.join(root, "out")
        run = subprocess.run([sys.executable, GENERATOR, "--root", root, "--out", out, "M/Schema/T.xsd"],
                             capture_output=True, text=True, check=False)
        source = ""
        path = os.path.join(out, "M", "TSchema.cpp")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                source = f.read()
        if header and os.path.exists(path[:-4] + ".h"):
            with open(path[:-4] + ".h", encoding="utf-8") as f:
                source += f.read()
        return run.returncode, run.stderr, source


class Shapes(unittest.TestCase):
    def test_optional_whole_sequence(self):
        status, err, source = generate("""
  <xs:complexType name="TRoot">
    <xs:sequence minOccurs="0">
      <xs:element name="a" type="xs:unsignedInt" minOccurs="0"/>
    </xs:sequence>
  </xs:complexType>""")
        self.assertEqual(status, 0, err)
        # The content-model particle carries minOccurs 0.
        self.assertRegex(source, r"TypeInfoParts_TRootPNode = \{3, \"\", 0, 1,")

    def test_enumeration_start_values(self):
        status, err, source = generate("""
  <xs:complexType name="TRoot">
    <xs:sequence>
      <xs:element name="basic" type="T:TBasic" minOccurs="0" default="open"/>
      <xs:element name="plain" type="T:TBasic" minOccurs="0"/>
      <xs:element name="level" type="T:TLevel" maxOccurs="unbounded"/>
    </xs:sequence>
    <xs:attribute name="mode" type="T:TBasic" default="closed"/>
  </xs:complexType>""")
        self.assertEqual(status, 0, err)
        wrappers = dict(re.findall(r"void \*(CWrapper\d+)\(KelAllocator \*allocator\) \{\n(?:.*\n){4}\s+\(\*v\) = (\d+);",
                                   source))
        particles = dict((name, ident) for ident, name in
                         re.findall(r"Elem_\w+?(\d+) = \{5, \"(\w+)\"", source))
        self.assertEqual(wrappers["CWrapper" + particles["basic"]], "1")  # the default's index
        self.assertEqual(wrappers["CWrapper" + particles["plain"]], "2")  # outside the list
        self.assertRegex(source, r"TLevel \*v = New_<TLevel>\(allocator\);\n(?:.*\n){3}\s+\(\*v\) = 3;")
        self.assertIn("TBasic v = 0;", source)  # the attribute's default "closed"
        # A numeric enumeration is held as the index of its text.
        self.assertIn('const char *const Enum', source)
        self.assertIn('{"1", "2", "5", nullptr}', source)

    def test_included_schema_without_namespace(self):
        # The included types take the includer's namespace; their records
        # and type tables come from the included schema's own binding.
        included = """<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:kel="urn:talvo:xsd-binding"
           kel:prefix="C" elementFormDefault="unqualified">
  <xs:complexType name="CThing">
    <xs:sequence><xs:element name="part" type="CPart" kel:compact="p"/></xs:sequence>
  </xs:complexType>
  <xs:complexType name="CPart">
    <xs:sequence><xs:element name="value" type="xs:unsignedInt"/></xs:sequence>
  </xs:complexType>
</xs:schema>
"""
        status, err, source = generate("""
  <xs:include schemaLocation="C.xsd"/>
  <xs:complexType name="TRoot">
    <xs:sequence><xs:element name="thing" type="T:CThing"/></xs:sequence>
  </xs:complexType>""", {"C.xsd": included}, header=True)
        self.assertEqual(status, 0, err)
        self.assertIn('#include "M/CSchema.h"', source)
        self.assertNotIn("struct CThing {", source)
        self.assertIn("&TypeInfo_CThing", source)

    def test_included_schema_with_another_namespace(self):
        other = """<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:o"/>
"""
        status, err, _source = generate("""
  <xs:include schemaLocation="O.xsd"/>
  <xs:complexType name="TRoot"><xs:sequence><xs:element name="a" type="xs:string"/></xs:sequence></xs:complexType>""",
                                        {"O.xsd": other})
        self.assertNotEqual(status, 0)
        self.assertIn("has another namespace", err)

    def test_base_attributes_reached_through_the_derived_type(self):
        status, err, source = generate("""
  <xs:complexType name="TBase">
    <xs:sequence><xs:element name="a" type="xs:string"/></xs:sequence>
    <xs:attribute name="flag" type="xs:boolean"/>
    <xs:attribute name="label" type="xs:string"/>
  </xs:complexType>
  <xs:complexType name="TRoot">
    <xs:complexContent>
      <xs:extension base="T:TBase">
        <xs:sequence><xs:element name="b" type="xs:string"/></xs:sequence>
        <xs:attribute name="label" type="xs:string"/>
      </xs:extension>
    </xs:complexContent>
  </xs:complexType>""")
        self.assertEqual(status, 0, err)
        self.assertIn("const KelBool *TRootGetFlagAttribute(const TRoot *r) {\n"
                      "    return r ? TBaseGetFlagAttribute(&r->base) : nullptr;", source)
        self.assertIn("KelBool *TRootSetFlagAttribute(TRoot *r, KelBool value) {\n"
                      "    return r ? TBaseSetFlagAttribute(&r->base, value) : nullptr;", source)
        # An attribute the derived type declares itself is its own.
        self.assertNotIn("TBaseGetLabelAttribute(&r->base)", source)

    def test_repeated_choice_as_whole_content(self):
        status, err, source = generate("""
  <xs:complexType name="TItem"><xs:attribute name="id" type="xs:string" use="required"/></xs:complexType>
  <xs:complexType name="TRoot">
    <xs:choice maxOccurs="unbounded" kel:name="TEntry" kel:member="entry">
      <xs:element name="item" type="T:TItem"/>
      <xs:any namespace="##other" processContents="skip"/>
    </xs:choice>
  </xs:complexType>""", header=True)
        self.assertEqual(status, 0, err)
        self.assertIn("KelVector<TEntry> entry;", source)
        self.assertRegex(source, r"C\d+_TEntry = \{2, \"\", 1, 536870911,")
        self.assertIn('return "TENTRY_unparsed";', source)
        # At least one entry: construction from none fails.
        self.assertIn("TRoot *TRootConstruct(TRoot *r, const TEntry *entry, KelSizeT entryCount, "
                      "KelAllocator *allocator);", source)

    def test_numeric_enumeration_held_as_number(self):
        status, err, source = generate("""
  <xs:simpleType name="TAtomic" kel:holds="number">
    <xs:restriction base="xs:unsignedInt">
      <xs:enumeration value="0"/>
      <xs:enumeration value="3"/>
    </xs:restriction>
  </xs:simpleType>
  <xs:complexType name="TRoot">
    <xs:sequence><xs:element name="a" type="xs:string"/></xs:sequence>
    <xs:attribute name="atomic" type="T:TAtomic" default="0"/>
  </xs:complexType>""", header=True)
        self.assertEqual(status, 0, err)
        self.assertIn("using TAtomic = KelUint;", source)
        self.assertNotIn("TAtomicConvXml2C", source)
        # The values are recorded in the restriction, the value handler is the base's.
        table = re.search(r'const char \*const (Enum\d+)\[\] = \{"0", "3", nullptr\};', source)
        self.assertIsNotNone(table)
        self.assertRegex(source, r"KelXsdSRestr\d+ = \{%s, " % table.group(1))
        self.assertIn('TypeInfo_TAtomic = {"TAtomic", nullptr, nullptr, nullptr, 0, nullptr, ', source)

    def test_closed_enumeration(self):
        status, err, source = generate("""
  <xs:simpleType name="TEvent" kel:closed="true">
    <xs:restriction base="xs:string">
      <xs:enumeration value="leave"/>
      <xs:enumeration value="join"/>
    </xs:restriction>
  </xs:simpleType>
  <xs:complexType name="TRoot">
    <xs:sequence><xs:element name="event" type="T:TEvent"/></xs:sequence>
    <xs:attribute name="status" type="T:TEvent" use="required"/>
    <xs:attribute name="mode" type="T:TBasic"/>
  </xs:complexType>""")
        self.assertEqual(status, 0, err)
        # Elements: the value handler refuses an index outside the list.
        self.assertIn("KelBool TEventValidateXml(const KelXsdRestriction *, const void *value) {\n"
                      "    return *static_cast<const TEvent *>(value) < 2;", source)
        # Attributes: the setter refuses it too; an open enumeration's does not.
        self.assertRegex(source, r"TEventConvXml2C\(&v, text\);\n    if \(!TEventValidateXml\(nullptr, &v\)\) \{")
        self.assertRegex(source, r"TBasicConvXml2C\(&v, text\);\n    return ")
        self.assertIn("KelBool TBasicValidateXml(const KelXsdRestriction *, const void *) { return true; }", source)


class Refusals(unittest.TestCase):
    def refused(self, body, message):
        status, err, _source = generate(body)
        self.assertNotEqual(status, 0)
        self.assertIn(message, err)

    def test_enumeration_alternative_in_a_choice(self):
        status, err, source = generate("""
  <xs:complexType name="TRoot">
    <xs:choice kel:name="TPick" kel:member="pick">
      <xs:element name="child" type="xs:string"/>
      <xs:element name="basic" type="T:TBasic"/>
    </xs:choice>
  </xs:complexType>""", header=True)
        self.assertEqual(status, 0, err)
        # Held by value in the choice, given by value to its constructor and setter.
        self.assertIn("TBasic basic;", source)
        self.assertIn("TPick *TPickConstructBasic(TPick *r, TBasic value, KelAllocator *allocator);", source)
        self.assertIn("TBasic *TPickSetBasic(TPick *r, TBasic value);", source)
        self.assertRegex(source, r"Elem_basic\d+ = \{5, \"basic\", 1, 1, \d+, 0, &TypeInfo_TBasic,")

    def test_optional_inner_choice_with_presence_bit(self):
        status, err, source = generate("""
  <xs:complexType name="TRoot">
    <xs:sequence>
      <xs:element name="code" type="xs:unsignedInt"/>
      <xs:element name="text" type="xs:string" minOccurs="0"/>
      <xs:choice kel:name="TBody" kel:member="body" minOccurs="0">
        <xs:element name="a" type="xs:string"/>
        <xs:element name="b" type="xs:string"/>
      </xs:choice>
      <xs:any namespace="##other" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
  </xs:complexType>""", header=True)
        self.assertEqual(status, 0, err)
        # The choice takes bit 1 after the optional text, the wildcard bit 2.
        self.assertRegex(source, r"const TBody \*TRootGetBody\(const TRoot \*r\)")
        self.assertRegex(source, r"\{2, \"\", 0, 1, \d+, 0,")
        self.assertRegex(source, r"TRootGetBody\(const TRoot \*r\) \{\n *if \(r == nullptr \|\| !BitGet_\(r->presenceBits, 1\)\)")
        self.assertRegex(source, r"Elem_unparsed\d+ = \{5, \"unparsed\", 0, 536870911, \d+, 1,")

    def test_inner_choice_with_wildcard_alternative_in_a_sequence(self):
        status, err, source = generate("""
  <xs:complexType name="TRoot">
    <xs:sequence>
      <xs:element name="id" type="xs:unsignedInt"/>
      <xs:choice kel:name="TContent" kel:member="content">
        <xs:element name="a" type="xs:string"/>
        <xs:element name="basic" type="T:TBasic"/>
        <xs:any namespace="##other" processContents="skip" maxOccurs="unbounded"/>
      </xs:choice>
      <xs:any namespace="##other" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
  </xs:complexType>""", header=True)
        self.assertEqual(status, 0, err)
        self.assertIn("TCONTENT_unparsed = 3", source)
        self.assertIn("KelVector<KelString> unparsed;", source)
        self.assertIn("TContent *TContentConstructUnparsedWithString_(TContent *r, const KelVector<KelString> *value, "
                      "KelAllocator *allocator);", source)
        # Both wildcards are wildcard particles.
        self.assertEqual(len(re.findall(r"\{5, \"unparsed\", [01], 536870911, \d+, 1,", source)), 2, source)

    def test_positional_constructors(self):
        content = """
  <xs:complexType name="TRoot">
    <xs:choice>
      <xs:element name="a" type="xs:string"/>
      <xs:element name="b" type="xs:boolean"/>
    </xs:choice>
  </xs:complexType>"""
        status, err, source = generate(content, header=True, schema_attrs='kel:positionalConstructors="true"')
        self.assertEqual(status, 0, err)
        self.assertIn("inline KelXsdChoiceTRoot *KelXsdChoiceTRootConstruct0(KelXsdChoiceTRoot *r, "
                      "const KelString *value, KelAllocator *allocator) {", source)
        self.assertIn("return KelXsdChoiceTRootConstructAWithString_(r, value, allocator);", source)
        self.assertIn("inline KelXsdChoiceTRoot *KelXsdChoiceTRootConstruct1(KelXsdChoiceTRoot *r, "
                      "KelBool value, KelAllocator *allocator) {", source)
        status, err, source = generate(content, header=True)
        self.assertNotIn("Construct0", source)
        status, err, _ = generate(content, schema_attrs='kel:positionalConstructors="1"')
        self.assertNotEqual(status, 0)
        self.assertIn("kel:positionalConstructors is", err)

    def test_lenient_end(self):
        status, err, source = generate("""
  <xs:complexType name="TRoot">
    <xs:sequence>
      <xs:element name="a" type="xs:string"/>
    </xs:sequence>
  </xs:complexType>""", schema_attrs='kel:lenientEnd="true"')
        self.assertEqual(status, 0, err)
        self.assertRegex(source, r'const KelXsdSchema TRootSchema_ = \{&Elem_root\d+, true, "T", "urn:t"\};')
        status, err, source = generate("""
  <xs:complexType name="TRoot">
    <xs:sequence>
      <xs:element name="a" type="xs:string"/>
    </xs:sequence>
  </xs:complexType>""")
        self.assertRegex(source, r'const KelXsdSchema TRootSchema_ = \{&Elem_root\d+, false, "T", "urn:t"\};')
        status, err, _ = generate("""
  <xs:complexType name="TRoot">
    <xs:sequence/>
  </xs:complexType>""", schema_attrs='kel:lenientEnd="yes"')
        self.assertNotEqual(status, 0)
        self.assertIn("kel:lenientEnd is", err)

    def test_repeated_whole_sequence(self):
        self.refused("""
  <xs:complexType name="TRoot">
    <xs:sequence maxOccurs="2"><xs:element name="a" type="xs:string"/></xs:sequence>
  </xs:complexType>""", "repeat a nested sequence instead")

    def test_default_outside_the_enumeration(self):
        self.refused("""
  <xs:complexType name="TRoot">
    <xs:sequence><xs:element name="basic" type="T:TBasic" default="OPEN"/></xs:sequence>
  </xs:complexType>""", 'default "OPEN" is not one of the values of TBasic')

    def test_unknown_holding(self):
        self.refused("""
  <xs:simpleType name="TOdd" kel:holds="text">
    <xs:restriction base="xs:unsignedInt"><xs:enumeration value="1"/></xs:restriction>
  </xs:simpleType>
  <xs:complexType name="TRoot"><xs:sequence><xs:element name="a" type="xs:string"/></xs:sequence></xs:complexType>""",
                     'kel:holds is "index" or "number"')

    def test_closed_needs_an_indexed_enumeration(self):
        self.refused("""
  <xs:simpleType name="TOdd" kel:holds="number" kel:closed="true">
    <xs:restriction base="xs:unsignedInt"><xs:enumeration value="1"/></xs:restriction>
  </xs:simpleType>
  <xs:complexType name="TRoot"><xs:sequence><xs:element name="a" type="xs:string"/></xs:sequence></xs:complexType>""",
                     "kel:closed needs an enumeration held as an index")
        self.refused("""
  <xs:simpleType name="TOdd" kel:closed="yes">
    <xs:restriction base="xs:string"><xs:enumeration value="a"/></xs:restriction>
  </xs:simpleType>
  <xs:complexType name="TRoot"><xs:sequence><xs:element name="a" type="xs:string"/></xs:sequence></xs:complexType>""",
                     'kel:closed is "true" or "false"')

    def test_unsupported_constructs(self):
        self.refused("""
  <xs:complexType name="TRoot">
    <xs:all><xs:element name="a" type="xs:string"/></xs:all>
  </xs:complexType>""", "unsupported")
        self.refused("""
  <xs:complexType name="TRoot">
    <xs:complexContent><xs:restriction base="xs:anyType"/></xs:complexContent>
  </xs:complexType>""", "only derivation by extension is supported")


if __name__ == "__main__":
    unittest.main()
