#!/usr/bin/env python3
"""Generates the C++ binding of an XML protocol from its schema description.

The input is a restricted XML Schema (see README.md beside this file). For
each schema the generator writes one header and one source: a plain record
per complex type, per choice and per nested sequence, with its functions
(construct, copy, assign, destruct, compare, get, set, encode); enumeration
functions; the constant schema tables that KelXsdParser walks; the wrapper
functions the tables point to; and the root functions (parse a whole
document, encode it, check its version).

Usage:
  kelxsdgen.py --root REPO --out OUTDIR [--depfile FILE] SCHEMA.xsd
  kelxsdgen.py --root REPO --print-outputs SCHEMA.xsd
SCHEMA is given relative to REPO. Kel/Foo/Schema/KelBar.xsd is written to
OUTDIR/Kel/Foo/KelBarSchema.h and .cpp.

Only the Python standard library is used.
"""

import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET

XS = "http://www.w3.org/2001/XMLSchema"
KEL = "urn:talvo:xsd-binding"
UNBOUNDED = 0x1FFFFFFF


class SchemaError(Exception):
    pass


def q(ns, local):
    return "{%s}%s" % (ns, local)


# ---------------------------------------------------------------------------
# C types of values
# ---------------------------------------------------------------------------

class CType:
    """How one value is held and handled in C++.

    kind: string, scalar, enum, buffer or record."""

    def __init__(self, name, kind, typeinfo, conv=None, enc=None, venc=None, prn=None, values=None):
        self.name = name
        self.kind = kind
        self.values = values or []  # the texts of an enumeration
        self.typeinfo = typeinfo  # symbol of the type record for the tables
        self.conv = conv
        self.enc = enc or (name + "Encode")
        self.venc = venc or ("KelVector" + name + "Encode")
        self.prn = prn or ("KelXsdParserPrintToString_" + name)
        self.closed = False  # an enumeration whose unlisted texts fail the parse

    def initial(self, default=None, context=""):
        """The value a number or enumeration starts from before its text is read.

        Numbers start at 0. An enumeration starts at the index of the schema's
        default text when it names one, else one past its last index, so that a
        text matching none of its values leaves a value that reads as none of
        them rather than as the first."""
        if self.kind != "enum":
            return "0"
        if default is None:
            return "%d" % len(self.values)
        if default not in self.values:
            raise SchemaError("%s: default \"%s\" is not one of the values of %s" % (context, default, self.name))
        return "%d" % self.values.index(default)

    # Code fragments; lv is an lvalue expression of this type.
    def init(self, lv, alloc, default=None, context=""):
        if self.kind == "string":
            return "KelStringConstructDefault(&%s, %s);" % (lv, alloc)
        if self.kind == "buffer":
            return "KelDataBufferConstruct(&%s, 0, %s);" % (lv, alloc)
        if self.kind in ("scalar", "enum"):
            return "%s = %s;" % (lv, self.initial(default, context))
        return "%sConstructDefaultInternal_(&%s, %s);" % (self.name, lv, alloc)

    def own_allocator(self, lv):
        """The allocator a moved-from value of this type is rebuilt with."""
        if self.kind in ("string", "record"):
            return "%s.allocator" % lv
        return "nullptr"

    def destroy(self, lv):
        if self.kind == "string":
            return "KelStringDestruct(&%s);" % lv
        if self.kind == "buffer":
            return "KelDataBufferDestruct(&%s);" % lv
        if self.kind in ("scalar", "enum"):
            return ""
        return "%sDestruct(&%s);" % (self.name, lv)

    def copy(self, dst, src):
        if self.kind == "string":
            return "KelStringConstructCopy(&%s, &%s) != nullptr" % (dst, src)
        if self.kind == "buffer":
            return "KelDataBufferConstructCopy(&%s, &%s) != nullptr" % (dst, src)
        if self.kind in ("scalar", "enum"):
            return "((%s = %s), true)" % (dst, src)
        return "%sConstructCopy(&%s, &%s) != nullptr" % (self.name, dst, src)

    def assign(self, dst, src):
        if self.kind == "string":
            return "KelStringAssign(&%s, &%s) != nullptr" % (dst, src)
        if self.kind == "buffer":
            return "KelDataBufferAssign(&%s, &%s) != nullptr" % (dst, src)
        if self.kind in ("scalar", "enum"):
            return "((%s = %s), true)" % (dst, src)
        return "%sAssign(&%s, &%s) != nullptr" % (self.name, dst, src)


def builtin(name, typeinfo, cname, kind, short):
    conv = short + "ConvXml2C"
    return CType(cname, kind, typeinfo, conv=conv, enc=short + "Encode", venc="KelVector" + short + "Encode",
                 prn="KelXsdParserPrintToString_" + short)


BUILTINS = {}
for _xs, _cname, _kind in [
        ("string", "KelString", "string"), ("normalizedString", "KelString", "string"),
        ("Name", "KelString", "string"), ("anyURI", "KelString", "string"),
        ("anyType", "KelString", "string"), ("duration", "KelString", "string"),
        ("NMTOKEN", "KelString", "string"), ("boolean", "KelBool", "scalar"),
        ("positiveInteger", "KelInt", "scalar"), ("integer", "KelInt", "scalar"),
        ("long", "KelInt64", "scalar"), ("unsignedInt", "KelUint", "scalar"),
        ("unsignedByte", "KelUint", "scalar"), ("unsignedShort", "KelUint16", "scalar"),
        ("unsignedLong", "KelUint64", "scalar"), ("base64Binary", "KelDataBuffer", "buffer")]:
    _ti = "TypeInfo_xs" + ("name" if _xs == "Name" else _xs)
    BUILTINS[_xs] = builtin(_xs, _ti, _cname, _kind, _cname)

# The raw text of an undeclared element: written back unchanged.
RAW = CType("KelString", "string", "TypeInfo_xsanyType", conv="KelStringConvXml2C",
            enc="KelXmlRawStringEncode", venc="KelXmlRawStringVectorEncode",
            prn="KelXsdParserPrintToString_KelString")


# ---------------------------------------------------------------------------
# Model
# ---------------------------------------------------------------------------

CPP_RESERVED = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class", "const",
    "constexpr", "continue", "default", "delete", "do", "double", "else", "enum", "explicit", "export", "extern",
    "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
    "noexcept", "not", "nullptr", "operator", "or", "private", "protected", "public", "register", "return",
    "short", "signed", "sizeof", "static", "struct", "switch", "template", "this", "throw", "true", "try",
    "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while",
    "char8_t", "concept", "requires", "co_await", "co_return", "co_yield", "consteval", "constinit",
    # fields every record has
    "base", "presenceBits", "attrs", "allocator", "selector"}


def identifier(name):
    ident = re.sub(r"[^A-Za-z0-9_]", "_", name)
    if not ident or ident[0].isdigit():
        ident = "_" + ident
    if ident in CPP_RESERVED:
        ident += "_"
    return ident


def cap(name):
    ident = re.sub(r"[^A-Za-z0-9_]", "_", name)
    return ident[:1].upper() + ident[1:]


class Member:
    """One part of a content model, or one alternative of a choice."""

    def __init__(self):
        self.kind = "element"  # element, choice or group
        self.xml = ""          # element name ("unparsed" for the wildcard)
        self.alias = None      # compact name
        self.wildcard = False
        self.min = 1
        self.max = 1
        self.ct = None         # CType of one value
        self.field = ""
        self.acc = ""          # accessor suffix
        self.ident = ""        # selector identifier (alternatives)
        self.bit = None        # presence bit, when optional
        self.group = None      # Record of a choice or nested sequence
        self.default = None    # the schema's default text (sets an enumeration's initial value)
        self.type_ref = None   # unresolved type name
        self.node = None

    @property
    def vec(self):
        return self.max > 1

    @property
    def optional(self):
        return self.min == 0


def attribute_member(a):
    """An attribute seen as a member, for the code shared with elements."""
    m = Member()
    m.field = a.field
    m.ct = a.ct
    m.bit = a.bit
    return m


class Attribute:
    def __init__(self, name, type_ref, use, default):
        self.name = name
        self.type_ref = type_ref
        self.use = use  # 1 required, 3 optional, 4 wildcard
        self.default = default
        self.ct = None
        self.field = identifier(name)
        self.bit = None

    @property
    def required(self):
        return self.use == 1


class Record:
    """A generated record: a complex type, a choice or a nested sequence."""

    def __init__(self, schema, name, kind):
        self.schema = schema
        self.name = name
        self.kind = kind  # complex, choice, sequence
        self.members = []      # content-model parts (complex, sequence) or alternatives (choice)
        self.content = None    # complex: "sequence", "choice" or None
        self.content_min = 1
        self.content_max = 1
        self.base_ref = None
        self.base_kind = None  # "complex" or "simple"
        self.base = None       # Record (complex) or CType (simple)
        self.attrs = []        # own attributes
        self.bits = 0
        self.attr_bits = 0
        self.ct = CType(name, "record", "TypeInfo_" + name)
        self.roots = []        # (element name, version) of root elements of this type
        self.owner = None      # the record that holds a choice or group

    def all_attrs(self):
        """(attribute, path from this record to the record holding it, holder)."""
        result = []
        if self.base_kind == "complex":
            for attr, path, holder in self.base.all_attrs():
                result.append((attr, ".base" + path, holder))
        for attr in self.attrs:
            result.append((attr, "", self))
        return result

    @property
    def attrset(self):
        return "KelXsdAttrSet" + self.name


class Enum:
    def __init__(self, schema, name, base_ref, values, minimum, maximum):
        self.schema = schema
        self.name = name
        self.base_ref = base_ref
        self.values = values
        self.minimum = minimum
        self.maximum = maximum
        self.base_ct = None
        self.recorded = []     # values of a number-held enumeration: in the tables only
        self.closed = False    # a text outside the list fails the parse
        if values:
            self.ct = CType(name, "enum", "TypeInfo_" + name, conv=name + "ConvXml2C", values=values)
        else:
            self.ct = None  # an alias of its base, set when resolved


class Schema:
    def __init__(self, root, rel):
        self.root = root
        self.rel = rel
        self.abs = os.path.join(root, rel)
        self.target_ns = ""
        self.ns_prefix = ""
        self.lower_first = False
        self.lenient_end = False
        self.positional = False  # choices also get Construct0, Construct1...
        self.records = []      # in declaration order (complex types first, groups after their owner)
        self.enums = []
        self.types = {}        # local name -> Record or Enum
        self.roots = []        # (element name, type ref, version)
        self.imports = []
        self.includes = []     # schemas without a namespace taken in by xs:include
        self.nsmap = {}
        directory = os.path.dirname(rel)
        if os.path.basename(directory) == "Schema":
            directory = os.path.dirname(directory)
        base = os.path.splitext(os.path.basename(rel))[0]
        self.header_rel = os.path.join(directory, base + "Schema.h")
        self.source_rel = os.path.join(directory, base + "Schema.cpp")


class Registry:
    def __init__(self, root):
        self.root = root
        self.schemas = {}  # rel -> Schema
        self.by_ns = {}    # namespace -> Schema

    def load(self, rel):
        rel = os.path.normpath(rel)
        if rel in self.schemas:
            return self.schemas[rel]
        schema = Schema(self.root, rel)
        self.schemas[rel] = schema
        parse_schema(self, schema)
        self.by_ns[schema.target_ns] = schema
        return schema

    def lookup(self, schema, qname, context):
        if ":" in qname:
            prefix, local = qname.split(":", 1)
        else:
            prefix, local = "", qname
        ns = schema.nsmap.get(prefix)
        if ns is None and prefix == "" and not schema.target_ns:
            ns = ""  # a schema without a namespace names its own types unprefixed
        if ns is None:
            raise SchemaError("%s: unknown namespace prefix in %s (%s)" % (schema.rel, qname, context))
        if ns == XS:
            if local not in BUILTINS:
                raise SchemaError("%s: unsupported built-in type %s (%s)" % (schema.rel, qname, context))
            return BUILTINS[local]
        owner = self.by_ns.get(ns)
        if owner is not None and local not in owner.types:
            # A schema without a namespace included into this one (chameleon
            # include) lends its types the includer's namespace.
            for inc in owner.includes:
                if local in inc.types:
                    return inc.types[local]
        if owner is None or local not in owner.types:
            raise SchemaError("%s: unknown type %s (%s)" % (schema.rel, qname, context))
        return owner.types[local]


# ---------------------------------------------------------------------------
# Reading the schema description
# ---------------------------------------------------------------------------

def occurs(node, name, default=1):
    text = node.get(name)
    if text is None:
        return default
    if text == "unbounded":
        return UNBOUNDED
    return int(text)


def parse_schema(registry, schema):
    nsmap = {}
    for _event, (prefix, uri) in ET.iterparse(schema.abs, events=("start-ns",)):
        nsmap.setdefault(prefix, uri)
    schema.nsmap = nsmap
    tree = ET.parse(schema.abs)
    top = tree.getroot()
    if top.tag != q(XS, "schema"):
        raise SchemaError("%s: not an xs:schema" % schema.rel)
    schema.target_ns = top.get("targetNamespace", "")
    for prefix, uri in nsmap.items():
        if uri == schema.target_ns and prefix:
            schema.ns_prefix = prefix
            break
    schema.ns_prefix = top.get(q(KEL, "prefix"), schema.ns_prefix)
    schema.lower_first = top.get(q(KEL, "identifiers"), "asWritten") == "lowerFirst"
    lenient = top.get(q(KEL, "lenientEnd"), "false")
    if lenient not in ("true", "false"):
        raise SchemaError("%s: kel:lenientEnd is \"true\" or \"false\"" % schema.rel)
    schema.lenient_end = lenient == "true"
    positional = top.get(q(KEL, "positionalConstructors"), "false")
    if positional not in ("true", "false"):
        raise SchemaError("%s: kel:positionalConstructors is \"true\" or \"false\"" % schema.rel)
    schema.positional = positional == "true"

    for node in top:
        tag = node.tag
        if not isinstance(tag, str) or tag == q(XS, "annotation"):
            continue
        if tag == q(XS, "import") or tag == q(XS, "include"):
            location = node.get("schemaLocation")
            if not location:
                raise SchemaError("%s: import without schemaLocation" % schema.rel)
            other = os.path.normpath(os.path.join(os.path.dirname(schema.rel), location))
            loaded = registry.load(other)
            schema.imports.append(loaded)
            if tag == q(XS, "include"):
                if loaded.target_ns and loaded.target_ns != schema.target_ns:
                    raise SchemaError("%s: included %s has another namespace" % (schema.rel, loaded.rel))
                schema.includes.append(loaded)
        elif tag == q(XS, "element"):
            version = node.get(q(KEL, "version"))
            schema.roots.append((node.get("name"), node.get("type"), int(version) if version else None))
        elif tag == q(XS, "complexType"):
            record = parse_complex(schema, node)
            schema.types[record.name] = record
        elif tag == q(XS, "simpleType"):
            enum = parse_simple(schema, node)
            schema.types[enum.name] = enum
            schema.enums.append(enum)
        else:
            raise SchemaError("%s: unsupported top-level %s" % (schema.rel, tag))


def parse_simple(schema, node):
    name = node.get("name")
    restriction = node.find(q(XS, "restriction"))
    if name is None or restriction is None:
        raise SchemaError("%s: a simple type needs a name and an xs:restriction" % schema.rel)
    values = [e.get("value") for e in restriction.findall(q(XS, "enumeration"))]
    minimum = maximum = None
    for facet in ("minInclusive", "minExclusive"):
        if restriction.find(q(XS, facet)) is not None:
            minimum = restriction.find(q(XS, facet)).get("value")
    for facet in ("maxInclusive", "maxExclusive"):
        if restriction.find(q(XS, facet)) is not None:
            maximum = restriction.find(q(XS, facet)).get("value")
    holds = node.get(q(KEL, "holds"), "index")
    if holds not in ("index", "number"):
        raise SchemaError("%s: %s: kel:holds is \"index\" or \"number\"" % (schema.rel, name))
    closed = node.get(q(KEL, "closed"), "false")
    if closed not in ("true", "false"):
        raise SchemaError("%s: %s: kel:closed is \"true\" or \"false\"" % (schema.rel, name))
    if closed == "true" and (holds == "number" or not values):
        raise SchemaError("%s: %s: kel:closed needs an enumeration held as an index" % (schema.rel, name))
    if holds == "number":
        # Held as the number itself, like a range: the values are recorded in
        # the tables and never enforced.
        enum = Enum(schema, name, restriction.get("base"), [], minimum, maximum)
        enum.recorded = values
        return enum
    enum = Enum(schema, name, restriction.get("base"), values, minimum, maximum)
    # Closed: a value outside the list (a text that matches none, which
    # leaves the start value) fails validation, so the document does not read.
    enum.closed = closed == "true"
    if enum.ct is not None:
        enum.ct.closed = enum.closed
    return enum


def parse_attribute(schema, node):
    name = node.get("name")
    if name is None:
        raise SchemaError("%s: attribute without a name" % schema.rel)
    use = {"required": 1, "optional": 3}.get(node.get("use", "optional"))
    if use is None:
        raise SchemaError("%s: attribute %s: unsupported use" % (schema.rel, name))
    return Attribute(name, node.get("type", "xs:string"), use, node.get("default"))


def parse_group(schema, owner, node, nested_index):
    """A choice or sequence: returns (kind, min, max, members, binding name, member name)."""
    kind = "choice" if node.tag == q(XS, "choice") else "sequence"
    members = []
    for child in node:
        if not isinstance(child.tag, str) or child.tag == q(XS, "annotation"):
            continue
        m = Member()
        m.node = child
        if child.tag == q(XS, "element"):
            m.xml = child.get("name")
            if m.xml is None or child.get("type") is None:
                raise SchemaError("%s: %s: elements need a name and a type" % (schema.rel, owner.name))
            m.type_ref = child.get("type")
            m.alias = child.get(q(KEL, "compact"))
            m.default = child.get("default")
            m.min = occurs(child, "minOccurs")
            m.max = occurs(child, "maxOccurs")
            m.field = identifier(child.get(q(KEL, "member"), m.xml))
            m.acc = cap(child.get(q(KEL, "member"), m.xml))
        elif child.tag == q(XS, "any"):
            m.xml = "unparsed"
            m.wildcard = True
            m.min = occurs(child, "minOccurs")
            m.max = occurs(child, "maxOccurs")
            m.field = "unparsed"
            m.acc = "Unparsed"
        elif child.tag in (q(XS, "choice"), q(XS, "sequence")):
            nested_index[0] += 1
            sub = parse_nested(schema, owner, child, nested_index)
            m.kind = "choice" if sub.kind == "choice" else "group"
            m.group = sub
            m.min = occurs(child, "minOccurs")
            m.max = occurs(child, "maxOccurs")
            m.field = identifier(child.get(q(KEL, "member"), sub.default_member))
            m.acc = cap(child.get(q(KEL, "member"), sub.default_member))
            m.ct = sub.ct
        else:
            raise SchemaError("%s: %s: unsupported particle %s" % (schema.rel, owner.name, child.tag))
        members.append(m)
    return kind, members


def parse_nested(schema, owner, node, nested_index):
    kind = "choice" if node.tag == q(XS, "choice") else "sequence"
    count = nested_index[0]
    suffix = "" if count == 1 else str(count - 1)
    if kind == "choice":
        default = "KelXsdChoice" + owner.name + suffix
    else:
        default = "KelXsdSequence" + owner.name + suffix
    name = node.get(q(KEL, "name"), default)
    record = Record(schema, name, kind)
    record.owner = owner
    if node.get(q(KEL, "name")):
        prefix = schema.ns_prefix
        record.default_member = name[len(prefix):] if prefix and name.startswith(prefix) else name
    else:
        record.default_member = ("C" if kind == "choice" else "S") + str(count - 1)
    _kind, record.members = parse_group(schema, record, node, nested_index)
    schema.records.append(record)
    return record


def parse_complex(schema, node):
    name = node.get("name")
    if name is None:
        raise SchemaError("%s: complex types need a name" % schema.rel)
    record = Record(schema, name, "complex")
    schema.records.append(record)
    nested_index = [0]
    body = node
    content = node.find(q(XS, "complexContent"))
    simple = node.find(q(XS, "simpleContent"))
    if content is not None or simple is not None:
        holder = content if content is not None else simple
        ext = holder.find(q(XS, "extension"))
        if ext is None:
            raise SchemaError("%s: %s: only derivation by extension is supported" % (schema.rel, name))
        record.base_ref = ext.get("base")
        record.base_kind = "complex" if content is not None else "simple"
        body = ext
    for child in body:
        if not isinstance(child.tag, str) or child.tag == q(XS, "annotation"):
            continue
        if child.tag in (q(XS, "sequence"), q(XS, "choice")):
            if record.content is not None:
                raise SchemaError("%s: %s: one content model per type" % (schema.rel, name))
            if child.tag == q(XS, "sequence"):
                if occurs(child, "minOccurs") not in (0, 1) or occurs(child, "maxOccurs") != 1:
                    raise SchemaError("%s: %s: the type's whole sequence occurs once or is optional "
                                      "(minOccurs 0 or 1, maxOccurs 1); repeat a nested sequence instead"
                                      % (schema.rel, name))
                record.content = "sequence"
                record.content_min = occurs(child, "minOccurs")
                _kind, record.members = parse_group(schema, record, child, nested_index)
            else:
                # The type's whole content is one choice: held as one member.
                record.content = "choice"
                nested_index[0] += 1
                sub = parse_nested(schema, record, child, nested_index)
                m = Member()
                m.kind = "choice"
                m.group = sub
                m.min = occurs(child, "minOccurs")
                m.max = occurs(child, "maxOccurs")
                m.field = identifier(child.get(q(KEL, "member"), sub.default_member))
                m.acc = cap(child.get(q(KEL, "member"), sub.default_member))
                m.ct = sub.ct
                record.members = [m]
        elif child.tag == q(XS, "attribute"):
            record.attrs.append(parse_attribute(schema, child))
        elif child.tag == q(XS, "anyAttribute"):
            record.attrs.append(Attribute("unparsedAttr", "xs:anyType", 4, None))
        else:
            raise SchemaError("%s: %s: unsupported %s" % (schema.rel, name, child.tag))
    return record


def resolve(registry, schema):
    for enum in schema.enums:
        base = registry.lookup(schema, enum.base_ref, enum.name)
        if not isinstance(base, CType):
            raise SchemaError("%s: %s restricts a built-in type only" % (schema.rel, enum.name))
        enum.base_ct = base
        if enum.ct is None:
            enum.ct = CType(base.name, base.kind, "TypeInfo_" + enum.name, conv=base.conv, enc=base.enc,
                            venc=base.venc, prn=base.prn)

    def ctype_of(ref, context):
        t = registry.lookup(schema, ref, context)
        if isinstance(t, CType):
            return t
        return t.ct

    for record in schema.records:
        if record.base_ref:
            base = registry.lookup(schema, record.base_ref, record.name)
            if record.base_kind == "complex":
                if not isinstance(base, Record):
                    raise SchemaError("%s: %s extends a complex type only" % (schema.rel, record.name))
                record.base = base
            else:
                record.base = base if isinstance(base, CType) else base.ct
        for m in record.members:
            if m.kind == "element":
                m.ct = RAW if m.wildcard else ctype_of(m.type_ref, record.name + "." + m.xml)
            m.ident = ((m.xml[:1].lower() + m.xml[1:]) if schema.lower_first else m.xml) if m.kind == "element" \
                else m.field
        bit = 0
        if record.kind != "choice":
            for m in record.members:
                if m.optional:
                    m.bit = bit
                    bit += 1
        record.bits = bit
        abit = 0
        for a in record.attrs:
            a.ct = ctype_of(a.type_ref, record.name + "@" + a.name)
            if a.ct.kind == "record":
                raise SchemaError("%s: attribute %s needs a simple type" % (schema.rel, a.name))
            if not a.required:
                a.bit = abit
                abit += 1
        record.attr_bits = abit
        names = set()
        for m in record.members:
            if m.field in names:
                raise SchemaError("%s: %s: two members named %s" % (schema.rel, record.name, m.field))
            names.add(m.field)
    for name, type_ref, version in schema.roots:
        t = registry.lookup(schema, type_ref, "root " + name)
        if not isinstance(t, Record) or t.kind != "complex":
            raise SchemaError("%s: root %s needs a complex type" % (schema.rel, name))
        t.roots.append((name, version))


# ---------------------------------------------------------------------------
# Writing code
# ---------------------------------------------------------------------------

class Out:
    def __init__(self):
        self.lines = []

    def __call__(self, text=""):
        self.lines.append(text)

    def return_null_if(self, indent, condition):
        """Emits `if (condition) { return nullptr; }` at the given indent."""
        self.lines += [indent + "if (%s) {" % condition, indent + "    return nullptr;", indent + "}"]

    def text(self):
        return "\n".join(self.lines) + "\n"


def cstr(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def member_type(m):
    return "KelVector<%s>" % m.ct.name if m.vec else m.ct.name


def has(m, rec):
    if m.bit is None:
        return "true"
    return "BitGet_(%s->presenceBits, %d)" % (rec, m.bit)


def attr_has(a, rec):
    if a.bit is None:
        return "true"
    return "BitGet_(%s->attrs.presenceBits, %d)" % (rec, a.bit)


def ordered_records(schema):
    """Records of the schema, each after the records it holds by value."""
    local = {r.name: r for r in schema.records}
    done, order = set(), []

    def visit(r, stack):
        if r.name in done:
            return
        if r.name in stack:
            raise SchemaError("%s: %s contains itself by value" % (schema.rel, r.name))
        stack.add(r.name)
        deps = []
        if r.base_kind == "complex":
            deps.append(r.base.name)
        for m in r.members:
            if m.ct.kind == "record" and not m.vec:
                deps.append(m.ct.name)
        for d in deps:
            if d in local:
                visit(local[d], stack)
        stack.discard(r.name)
        done.add(r.name)
        order.append(r)

    for r in schema.records:
        visit(r, set())
    return order


def param_list(record, with_string):
    """Constructor parameters and the setter calls that store them."""
    params, calls = [], []

    def add_members(rec, ref):
        if rec.base_kind == "complex":
            add_members(rec.base, "&r->base" if ref == "r" else ref + ".base")
        for m in rec.members:
            if m.optional:
                continue
            arg = identifier(m.field)
            holder = rec.name
            if m.vec:
                params.append("const %s *%s, KelSizeT %sCount" % (m.ct.name, arg, arg))
                calls.append("!Fill_(&(%s)->%s, %s, %sCount)" % (ref, m.field, arg, arg))
            elif m.ct.kind == "string":
                if with_string:
                    params.append("const KelString *%s" % arg)
                    calls.append("%sSet%sWithString_(%s, %s) == nullptr" % (holder, m.acc, ref, arg))
                else:
                    params.append("const char *%s" % arg)
                    calls.append("%sSet%s(%s, %s) == nullptr" % (holder, m.acc, ref, arg))
            elif m.ct.kind in ("scalar", "enum"):
                params.append("%s %s" % (m.ct.name, arg))
                calls.append("%sSet%s(%s, %s) == nullptr" % (holder, m.acc, ref, arg))
            else:
                params.append("const %s *%s" % (m.ct.name, arg))
                calls.append("%sSet%s(%s, %s) == nullptr" % (holder, m.acc, ref, arg))

    add_members(record, "r")
    if record.kind == "complex":
        for a, path, holder in record.all_attrs():
            if not a.required:
                continue
            arg = identifier(a.name) + "Attr"
            ref = "r" if not path else "&r->" + path[1:]
            if a.ct.kind == "string":
                if with_string:
                    params.append("const KelString *%s" % arg)
                    calls.append("%sSet%sAttributeWithString_(%s, %s) == nullptr" % (holder.name, cap(a.name),
                                                                                      ref, arg))
                else:
                    params.append("const char *%s" % arg)
                    calls.append("%sSet%sAttribute(%s, %s) == nullptr" % (holder.name, cap(a.name), ref, arg))
            else:
                params.append("%s %s" % (a.ct.name, arg))
                calls.append("%sSet%sAttribute(%s, %s) == nullptr" % (holder.name, cap(a.name), ref, arg))
    return params, calls


def needs_with_string(record):
    def walk(rec):
        if rec.base_kind == "complex" and walk(rec.base):
            return True
        return any(not m.optional and not m.vec and m.ct.kind == "string" for m in rec.members)
    if walk(record):
        return True
    if record.kind == "complex":
        return any(a.required and a.ct.kind == "string" for a, _p, _h in record.all_attrs())
    return False


ENCODE_ARGS = "const char *name, const char *prefix, const char *ns, KelBool compact, KelString *output"


class Generator:
    def __init__(self, registry, schema):
        self.registry = registry
        self.schema = schema
        self.next_id = 0
        self.records = ordered_records(schema)

    def new_id(self):
        self.next_id += 1
        return self.next_id

    # --- header ----------------------------------------------------------

    def header(self):
        s = self.schema
        o = Out()
        guard = "KEL_GENERATED_" + re.sub(r"[^A-Za-z0-9]", "_", s.header_rel).upper()
        o("// Generated from %s by Kel/Xml/Generator/kelxsdgen.py. Do not edit." % s.rel)
        o("#ifndef " + guard)
        o("#define " + guard)
        o()
        o('#include "Kel/Os/KelAllocator.h"')
        o('#include "Kel/Os/KelDataBuffer.h"')
        o('#include "Kel/Utils/KelElementTraits.h"')
        o('#include "Kel/Utils/KelString.h"')
        o('#include "Kel/Utils/KelStringVector.h"')
        o('#include "Kel/Utils/KelTypes.h"')
        o('#include "Kel/Utils/KelVector.h"')
        o('#include "Kel/Xml/KelXsdBuiltins.h"')
        o('#include "Kel/Xml/KelXsdTables.h"')
        for imp in s.imports:
            o('#include "%s"' % imp.header_rel)
        o()
        for e in s.enums:
            self.header_enum(o, e)
        for r in self.records:
            o("struct %s;" % r.name)
        o()
        for r in self.records:
            self.header_struct(o, r)
        for r in self.records:
            self.header_functions(o, r)
        for r in self.records:
            o("KEL_ELEMENT_TRAITS_ORDERED(%s);" % r.name)
            o("KEL_VECTOR_INSTANCE(%s);" % r.name)
        o()
        for r in self.records:
            if r.kind == "complex":
                o("extern const KelXsdTypeInfo TypeInfo_%s;" % r.name)
        for e in s.enums:
            o("extern const KelXsdTypeInfo TypeInfo_%s;" % e.name)
        o()
        for r in self.records:
            for root, version in r.roots:
                self.header_root(o, r, root, version)
        o("#endif")
        return o.text()

    def header_enum(self, o, e):
        if not e.values:
            o("// %s: %s restricted%s%s." % (e.name, e.base_ct.name,
                                             " to [%s, %s]" % (e.minimum, e.maximum) if e.minimum or e.maximum
                                             else "",
                                             " to the values %s (recorded, not enforced)" % ", ".join(e.recorded)
                                             if e.recorded else ""))
            o("using %s = %s;" % (e.name, e.base_ct.name))
            o()
            return
        n = e.name
        o("// %s: the index of one of its texts: %s." % (n, ", ".join('"%s"' % v for v in e.values)))
        o("using %s = KelUint;" % n)
        o("%s *%sConstructDefaultInternal_(%s *value);" % (n, n, n))
        o("%s *%sConstructCopy(%s *dst, const %s *src);" % (n, n, n, n))
        o("%s *%sAssign(%s *dst, const %s *src);" % (n, n, n, n))
        o("void %sDestruct(%s *value);" % (n, n))
        o("// Stores the index of the text that equals the text exactly; leaves the value otherwise.")
        o("void %sConvXml2C(%s *value, const KelString *text);" % (n, n))
        o("KelBool %sValidateXml(const KelXsdRestriction *facets, const void *value);" % n)
        o("KelBool %sValidateBinary(const KelXsdRestriction *facets, const void *value);" % n)
        o('// The text of the index, or "ERROR!".')
        o("const char *%sToCStr(%s value);" % (n, n))
        o("// Appends the text; null (nothing appended) for an index outside the list.")
        o("KelString *KelXsdParserPrintToString_%s(const %s *value, KelString *output);" % (n, n))
        o("KelBool %sEncode(const %s *value, %s);" % (n, n, ENCODE_ARGS))
        o("KelBool KelVector%sEncode(const KelVector<%s> *vector, %s);" % (n, n, ENCODE_ARGS))
        o()

    def header_struct(self, o, r):
        if r.kind == "complex" and r.attrs:
            o("struct %s {" % r.attrset)
            for a in r.attrs:
                o("    %s %s;%s" % (a.ct.name, a.field, "  // valid while its presence bit is set"
                                     if not a.required and a.ct.kind in ("string", "buffer") else ""))
            if r.attr_bits:
                o("    KelUint8 presenceBits[%d];" % ((r.attr_bits + 7) // 8))
            o("};")
            o()
        if r.kind == "choice":
            o("enum %sEnums : KelUint32 {" % r.name)
            for i, m in enumerate(r.members):
                o("    %s_%s = %d," % (r.name.upper(), m.ident, i + 1))
            o("};")
            o()
            o("struct %s {" % r.name)
            o("    %sEnums selector;  // 0 while nothing is selected" % r.name)
            o("    union {")
            for m in r.members:
                o("        %s %s;" % (member_type(m), m.field))
            o("    };")
            o("    KelAllocator *allocator;")
            o("};")
            o()
            return
        o("struct %s {" % r.name)
        if r.base_kind:
            o("    %s base;" % r.base.name)
        for m in r.members:
            note = ""
            if m.optional and not m.vec:
                note = "  // constructed while its presence bit is set"
            o("    %s %s;%s" % (member_type(m), m.field, note))
        if r.bits:
            o("    KelUint8 presenceBits[%d];" % ((r.bits + 7) // 8))
        if r.kind == "complex" and r.attrs:
            o("    %s attrs;" % r.attrset)
        o("    KelAllocator *allocator;")
        o("};")
        o()

    def header_functions(self, o, r):
        n = r.name
        o("// %s" % n)
        o("%s *%sConstructDefaultInternal_(%s *r, KelAllocator *allocator);" % (n, n, n))
        if r.kind != "choice":
            params, _ = param_list(r, False)
            o("%s *%sConstruct(%s);" % (n, n, ", ".join(["%s *r" % n] + params + ["KelAllocator *allocator"])))
            if needs_with_string(r):
                params, _ = param_list(r, True)
                o("%s *%sConstructWithString_(%s);" % (n, n, ", ".join(["%s *r" % n] + params +
                                                                       ["KelAllocator *allocator"])))
        o("void %sDestruct(%s *r);" % (n, n))
        o("%s *%sConstructCopy(%s *dst, const %s *src);" % (n, n, n, n))
        o("%s *%sAssign(%s *dst, const %s *src);" % (n, n, n, n))
        if r.kind != "choice":
            o("%s *%sAssignNoAttrs_(%s *dst, const %s *src);" % (n, n, n, n))
        o("KelBool %sEqual(const %s *a, const %s *b);" % (n, n, n))
        o("KelBool %sLess(const %s *a, const %s *b);" % (n, n, n))
        o("void %sSwap(%s *a, %s *b);" % (n, n, n))
        if r.kind == "choice":
            for m in r.members:
                self.header_alternative(o, r, m)
            if self.schema.positional:
                for index, m in enumerate(r.members):
                    self.header_positional(o, r, m, index)
            o("%sEnums %sGetSelector(const %s *r);" % (n, n, n))
            o('// "%s_" and the alternative, or "Unknown enum".' % n.upper())
            o("const char *%sEnumsToCStr(KelUint32 value);" % n)
        else:
            if r.base_kind:
                self.header_base(o, r)
                for line in self.base_attribute_forwards(r):
                    o(line + ";")
            for m in r.members:
                self.header_member(o, r, m)
            if r.kind == "complex" and r.content == "choice" and not r.members[0].vec:
                ch = r.members[0].group
                for m in ch.members:
                    self.header_owner_alternative(o, r, m)
            if r.kind == "complex":
                for a in r.attrs:
                    self.header_attribute(o, r, a)
                o("// The attributes as written in the open tag (a base type's first).")
                o("KelBool %sEncodeAttributes_(const %s *r, KelString *output);" % (n, n))
        o("KelBool %sEncode(const %s *r, %s);" % (n, n, ENCODE_ARGS))
        o("KelBool KelVector%sEncode(const KelVector<%s> *vector, %s);" % (n, n, ENCODE_ARGS))
        if r.kind == "complex" and r.attrs:
            a = r.attrset
            o("%s *%sConstructDefaultInternal_(%s *set, KelAllocator *allocator);" % (a, a, a))
            o("%s *%sConstruct(%s *set, KelAllocator *allocator);" % (a, a, a))
            o("void %sDestruct(%s *set);" % (a, a))
            o("%s *%sConstructCopy(%s *dst, const %s *src);" % (a, a, a, a))
            o("%s *%sAssign(%s *dst, const %s *src);" % (a, a, a, a))
        o()

    def header_value_accessors(self, o, owner, acc, m_ct, vec, string_vec_only):
        n = owner
        ct = m_ct
        if vec:
            t = "KelVector<%s>" % ct.name
            o("%s *%sGet%s(%s *r);" % (t, n, acc, n))
            o("const %s *%sGet%sConst(const %s *r);" % (t, n, acc, n))
            o("%s *%sGet%sWithVector_(%s *r);" % (t, n, acc, n))
            if ct.kind == "string":
                o("%s *%sSet%sWithString_(%s *r, const %s *value);" % (t, n, acc, n, t))
            else:
                o("%s *%sSet%s(%s *r, const %s *value);" % (t, n, acc, n, t))
        elif ct.kind == "string":
            o("const char *%sGet%s(const %s *r);" % (n, acc, n))
            o("const KelString *%sGet%sWithString_(const %s *r);" % (n, acc, n))
            o("const char *%sSet%s(%s *r, const char *value);" % (n, acc, n))
            o("KelString *%sSet%sWithString_(%s *r, const KelString *value);" % (n, acc, n))
        elif ct.kind in ("scalar", "enum"):
            o("const %s *%sGet%s(const %s *r);" % (ct.name, n, acc, n))
            o("%s *%sSet%s(%s *r, %s value);" % (ct.name, n, acc, n, ct.name))
        else:
            o("const %s *%sGet%s(const %s *r);" % (ct.name, n, acc, n))
            o("%s *%sSet%s(%s *r, const %s *value);" % (ct.name, n, acc, n, ct.name))

    def header_member(self, o, r, m):
        self.header_value_accessors(o, r.name, m.acc, m.ct, m.vec, False)

    def header_alternative(self, o, r, m):
        n = r.name
        ct = m.ct
        self.header_value_accessors(o, n, m.acc, ct, m.vec, False)
        if m.vec:
            t = "KelVector<%s>" % ct.name
            o("%s *%sConstruct%s%s(%s *r, const %s *value, KelAllocator *allocator);" % (
                n, n, m.acc, "WithString_" if ct.kind == "string" else "", n, t))
        elif ct.kind == "string":
            o("%s *%sConstruct%s(%s *r, const char *value, KelAllocator *allocator);" % (n, n, m.acc, n))
            o("%s *%sConstruct%sWithString_(%s *r, const KelString *value, KelAllocator *allocator);" % (
                n, n, m.acc, n))
        elif ct.kind in ("scalar", "enum"):
            o("%s *%sConstruct%s(%s *r, %s value, KelAllocator *allocator);" % (n, n, m.acc, n, ct.name))
        else:
            o("%s *%sConstruct%s(%s *r, const %s *value, KelAllocator *allocator);" % (n, n, m.acc, n, ct.name))

    def header_positional(self, o, r, m, index):
        # ConstructN: the named constructor of the alternative at position N
        # (from 0); a text alternative takes its KelString.
        n = r.name
        ct = m.ct
        if m.vec:
            value, named = "const KelVector<%s> *value" % ct.name, "Construct%s%s" % (
                m.acc, "WithString_" if ct.kind == "string" else "")
        elif ct.kind == "string":
            value, named = "const KelString *value", "Construct%sWithString_" % m.acc
        elif ct.kind in ("scalar", "enum"):
            value, named = "%s value" % ct.name, "Construct%s" % m.acc
        else:
            value, named = "const %s *value" % ct.name, "Construct%s" % m.acc
        o("inline %s *%sConstruct%d(%s *r, %s, KelAllocator *allocator) {" % (n, n, index, n, value))
        o("    return %s%s(r, value, allocator);" % (n, named))
        o("}")

    def header_owner_alternative(self, o, r, m):
        # Get and Set of each alternative of the choice that is the type's whole content.
        n = r.name
        ct = m.ct
        if m.vec:
            return
        if ct.kind == "string":
            o("const char *%sGet%s(const %s *r);" % (n, m.acc, n))
            o("const char *%sSet%s(%s *r, const char *value);" % (n, m.acc, n))
        elif ct.kind in ("scalar", "enum"):
            o("const %s *%sGet%s(const %s *r);" % (ct.name, n, m.acc, n))
            o("%s *%sSet%s(%s *r, %s value);" % (ct.name, n, m.acc, n, ct.name))
        else:
            o("const %s *%sGet%s(const %s *r);" % (ct.name, n, m.acc, n))
            o("%s *%sSet%s(%s *r, const %s *value);" % (ct.name, n, m.acc, n, ct.name))

    def header_base(self, o, r):
        n = r.name
        b = r.base
        if r.base_kind == "complex":
            o("const %s *%sGetBase_(const %s *r);" % (b.name, n, n))
            o("%s *%sSetBase_(%s *r, const %s *value);" % (b.name, n, n, b.name))
            o("%s *%sSetBaseNoAttrs_(%s *r, const %s *value);" % (b.name, n, n, b.name))
        elif b.kind == "string":
            o("const char *%sGetBase_(const %s *r);" % (n, n))
            o("const KelString *%sGetBase_WithString_(const %s *r);" % (n, n))
            o("const char *%sSetBase_(%s *r, const char *value);" % (n, n))
            o("KelString *%sSetBase_WithString_(%s *r, const KelString *value);" % (n, n))
            o("const char *%sSetBaseNoAttrs_(%s *r, const char *value);" % (n, n))
        elif b.kind in ("scalar", "enum"):
            o("const %s *%sGetBase_(const %s *r);" % (b.name, n, n))
            o("%s *%sSetBase_(%s *r, %s value);" % (b.name, n, n, b.name))
            o("%s *%sSetBaseNoAttrs_(%s *r, %s value);" % (b.name, n, n, b.name))
        else:
            o("const %s *%sGetBase_(const %s *r);" % (b.name, n, n))
            o("%s *%sSetBase_(%s *r, const %s *value);" % (b.name, n, n, b.name))
            o("%s *%sSetBaseNoAttrs_(%s *r, const %s *value);" % (b.name, n, n, b.name))

    def base_attribute_forwards(self, r):
        """Declarations (without ";") of the derived type's Get/Set of each
        attribute that its complex base declares and it does not."""
        if r.base_kind != "complex":
            return []
        own = set(a.name for a in r.attrs)
        tmp = Out()
        for a, _path, _holder in r.base.all_attrs():
            if a.name not in own:
                self.header_attribute(tmp, r, a)
        return [line.rstrip(";") for line in tmp.lines]

    def source_attribute_forward(self, o, r, decl):
        m = re.match(r"^(.*?\W)(%s)((?:Get|Set)\w+)\((.*)\)$" % r.name, decl)
        ret, _n, op, params = m.group(1), m.group(2), m.group(3), m.group(4)
        args = ["&r->base"] + [p.split()[-1].lstrip("*") for p in params.split(",")[1:]]
        o("%s {" % decl)
        o("    return r ? %s%s(%s) : nullptr;" % (r.base.name, op, ", ".join(args)))
        o("}")

    def header_attribute(self, o, r, a):
        n = r.name
        acc = cap(a.name)
        if a.ct.kind == "string":
            o("const char *%sGet%sAttribute(const %s *r);" % (n, acc, n))
            o("const KelString *%sGet%sAttributeWithString_(const %s *r);" % (n, acc, n))
            o("const char *%sSet%sAttribute(%s *r, const char *value);" % (n, acc, n))
            o("KelString *%sSet%sAttributeWithString_(%s *r, const KelString *value);" % (n, acc, n))
        elif a.ct.kind == "buffer":
            o("const KelDataBuffer *%sGet%sAttribute(const %s *r);" % (n, acc, n))
            o("KelDataBuffer *%sSet%sAttribute(%s *r, const KelDataBuffer *value);" % (n, acc, n))
        else:
            o("const %s *%sGet%sAttribute(const %s *r);" % (a.ct.name, n, acc, n))
            o("%s *%sSet%sAttribute(%s *r, %s value);" % (a.ct.name, n, acc, n, a.ct.name))

    def header_root(self, o, r, root, version):
        n = r.name
        o("// The root element \"%s\"." % root)
        o("extern const KelXsdSchema %sSchema_;" % n)
        o("const KelXsdSchema *%sGetSchema(void);" % n)
        o("// Parses a whole document; null when the text or allocator is null or the document fails.")
        o("%s *%sCreateFromXmlWithLength(const char *text, KelSizeT length, KelAllocator *allocator);" % (n, n))
        o("%s *%sCreateFromXml(const char *text, KelAllocator *allocator);" % (n, n))
        o("// Destroys a record made by CreateFromXml and frees it with its own allocator.")
        o("void %sDestroy(%s *r);" % (n, n))
        o("// With the namespace flag the root's tags carry the schema's prefix and its")
        o("// open tag the namespace declaration.")
        o("KelBool %sEncodeRoot(const %s *r, KelBool withNamespace, KelBool compact, KelString *output);" % (n, n))
        if version is not None:
            o("KelInt %sGetVersionNumber(void);  // %d" % (n, version))
            o("// True when the record is given and its version attribute is present and equal.")
            o("KelBool %sCheckVersion(const %s *r);" % (n, n))
        o()

    # --- source ----------------------------------------------------------

    def source(self):
        s = self.schema
        o = Out()
        o("// Generated from %s by Kel/Xml/Generator/kelxsdgen.py. Do not edit." % s.rel)
        o('#include "%s"' % s.header_rel)
        o()
        o("#include <cstring>")
        o()
        o('#include "Kel/Xml/KelXsdParser.h"')
        o()
        o("namespace {")
        o(HELPERS)
        o("}  // namespace")
        o()
        for e in s.enums:
            self.source_enum(o, e)
        for r in self.records:
            if r.kind == "choice":
                self.source_choice(o, r)
            else:
                self.source_record(o, r)
        self.source_tables(o)
        for r in self.records:
            for root, version in r.roots:
                self.source_root(o, r, root, version)
        return o.text()

    def source_enum(self, o, e):
        if not e.values:
            if e.recorded:
                e.table_id = self.new_id()
                o("namespace {")
                o("[[maybe_unused]] const char *const Enum%d[] = {%s, nullptr};" % (
                    e.table_id, ", ".join(cstr(v) for v in e.recorded)))
                o("}  // namespace")
            return
        n = e.name
        e.table_id = self.new_id()
        texts = "Enum%d" % e.table_id
        count = len(e.values)
        o("namespace {")
        o("const char *const %s[] = {%s, nullptr};" % (texts, ", ".join(cstr(v) for v in e.values)))
        o("}  // namespace")
        o()
        o("%s *%sConstructDefaultInternal_(%s *value) { return value; }" % (n, n, n))
        o("%s *%sConstructCopy(%s *dst, const %s *src) {" % (n, n, n, n))
        o("    *dst = *src;")
        o("    return dst;")
        o("}")
        o("%s *%sAssign(%s *dst, const %s *src) {" % (n, n, n, n))
        o("    *dst = *src;")
        o("    return dst;")
        o("}")
        o("void %sDestruct(%s *) {}" % (n, n))
        o("void %sConvXml2C(%s *value, const KelString *text) {" % (n, n))
        o("    for (KelUint i = 0; %s[i] != nullptr; ++i) {" % texts)
        o("        if (KelStringEqualCStr(text, %s[i])) {" % texts)
        o("            *value = i;")
        o("            return;")
        o("        }")
        o("    }")
        o("}")
        if e.closed:
            for kind in ("Xml", "Binary"):
                o("KelBool %sValidate%s(const KelXsdRestriction *, const void *value) {" % (n, kind))
                o("    return *static_cast<const %s *>(value) < %d;" % (n, count))
                o("}")
        else:
            o("KelBool %sValidateXml(const KelXsdRestriction *, const void *) { return true; }" % n)
            o("KelBool %sValidateBinary(const KelXsdRestriction *, const void *) { return true; }" % n)
        o('const char *%sToCStr(%s value) { return value < %d ? %s[value] : "ERROR!"; }' % (n, n, count, texts))
        o("KelString *KelXsdParserPrintToString_%s(const %s *value, KelString *output) {" % (n, n))
        o.return_null_if("    ", "*value >= %d" % count)
        o("    return KelStringAppendCStr(output, %s[*value]);" % texts)
        o("}")
        o("KelBool %sEncode(const %s *value, const char *name, const char *prefix, const char *ns, KelBool,"
          % (n, n))
        o("                 KelString *output) {")
        o("    if (!KelXsdParserEncodeOpenTag(name, prefix, ns, output)) {")
        o("        return false;")
        o("    }")
        o("    if (*value < %d && KelStringAppendCStr(output, %s[*value]) == nullptr) {" % (count, texts))
        o("        return false;")
        o("    }")
        o("    return KelXsdParserEncodeCloseTag(name, prefix, output);")
        o("}")
        o("KelBool KelVector%sEncode(const KelVector<%s> *vector, %s) {" % (n, n, ENCODE_ARGS))
        o("    for (const %s *item = vector->begin; item != vector->end; ++item) {" % n)
        o("        if (!%sEncode(item, name, prefix, ns, compact, output)) {" % n)
        o("            return false;")
        o("        }")
        o("    }")
        o("    return true;")
        o("}")
        o()

    # Code to write one attribute value.
    def attr_write(self, a, lv):
        name = cstr(a.name)
        if a.ct.kind == "string":
            return "KelXsdParserEncodeAttribute_(%s, &%s, output)" % (name, lv)
        if a.ct.kind == "buffer":
            return "EncodeBufferAttribute_(output, %s, &%s)" % (name, lv)
        # An enumeration index outside its list prints nothing.
        return "EncodeValueAttribute_(output, %s, &%s, %s, %s)" % (
            name, lv, a.ct.prn, "true" if a.ct.kind == "enum" else "false")

    def assign_member(self, o, m, holder_bits_dst, holder_bits_src, dst, src, indent="    "):
        f = m.field
        ct = m.ct
        if m.vec:
            o(indent + "if (KelVectorAssign(&%s->%s, &%s->%s) == nullptr) {" % (dst, f, src, f))
            o(indent + "    return nullptr;")
            o(indent + "}")
            if m.bit is not None:
                o(indent + "if (BitGet_(%s, %d)) {" % (holder_bits_src, m.bit))
                o(indent + "    BitSet_(%s, %d);" % (holder_bits_dst, m.bit))
                o(indent + "} else {")
                o(indent + "    BitClear_(%s, %d);" % (holder_bits_dst, m.bit))
                o(indent + "}")
            return
        if m.bit is None:
            o(indent + "if (!(%s)) {" % ct.assign("%s->%s" % (dst, f), "%s->%s" % (src, f)))
            o(indent + "    return nullptr;")
            o(indent + "}")
            return
        o(indent + "if (BitGet_(%s, %d)) {" % (holder_bits_src, m.bit))
        o(indent + "    if (BitGet_(%s, %d)) {" % (holder_bits_dst, m.bit))
        o(indent + "        if (!(%s)) {" % ct.assign("%s->%s" % (dst, f), "%s->%s" % (src, f)))
        o(indent + "            return nullptr;")
        o(indent + "        }")
        o(indent + "    } else {")
        o(indent + "        if (!(%s)) {" % ct.copy("%s->%s" % (dst, f), "%s->%s" % (src, f)))
        o(indent + "            return nullptr;")
        o(indent + "        }")
        o(indent + "        BitSet_(%s, %d);" % (holder_bits_dst, m.bit))
        o(indent + "    }")
        o(indent + "} else if (BitGet_(%s, %d)) {" % (holder_bits_dst, m.bit))
        d = ct.destroy("%s->%s" % (dst, f))
        if d:
            o(indent + "    " + d)
        o(indent + "    BitClear_(%s, %d);" % (holder_bits_dst, m.bit))
        o(indent + "}")

    def compare_member(self, o, m, a_bits, b_bits, a, b):
        f = m.field
        if m.bit is None:
            o("    if ((c = Compare_(&%s->%s, &%s->%s)) != 0) {" % (a, f, b, f))
            o("        return c;")
            o("    }")
            return
        o("    {")
        o("        const bool ha = BitGet_(%s, %d);" % (a_bits, m.bit))
        o("        const bool hb = BitGet_(%s, %d);" % (b_bits, m.bit))
        o("        if (ha != hb) {")
        o("            return ha ? 1 : -1;")
        o("        }")
        o("        if (ha && (c = Compare_(&%s->%s, &%s->%s)) != 0) {" % (a, f, b, f))
        o("            return c;")
        o("        }")
        o("    }")

    def source_attrset(self, o, r):
        s = r.attrset
        bits = "set->presenceBits"
        o("%s *%sConstructDefaultInternal_(%s *set, KelAllocator *allocator) {" % (s, s, s))
        o("    std::memset(static_cast<void *>(set), 0, sizeof(*set));")
        for a in r.attrs:
            if a.required:
                o("    " + a.ct.init("set->" + a.field, "allocator", a.default, "%s@%s" % (r.name, a.name)))
        o("    (void)allocator;")
        o("    return set;")
        o("}")
        o("%s *%sConstruct(%s *set, KelAllocator *allocator) {" % (s, s, s))
        o("    return %sConstructDefaultInternal_(set, allocator);" % s)
        o("}")
        o("void %sDestruct(%s *set) {" % (s, s))
        for a in r.attrs:
            d = a.ct.destroy("set->" + a.field)
            if not d:
                continue
            if a.required:
                o("    " + d)
            else:
                o("    if (BitGet_(%s, %d)) {" % (bits, a.bit))
                o("        " + d)
                o("    }")
        if r.attr_bits:
            o("    std::memset(set->presenceBits, 0, sizeof(set->presenceBits));")
        o("    (void)set;")
        o("}")
        alloc = "nullptr"
        for a in r.attrs:
            if a.required and a.ct.kind == "string":
                alloc = "src->%s.allocator" % a.field
                break
        o("%s *%sConstructCopy(%s *dst, const %s *src) {" % (s, s, s, s))
        o("    %sConstructDefaultInternal_(dst, %s);" % (s, alloc))
        o("    if (%sAssign(dst, src) == nullptr) {" % s)
        o("        %sDestruct(dst);" % s)
        o("        return nullptr;")
        o("    }")
        o("    return dst;")
        o("}")
        o("%s *%sAssign(%s *dst, const %s *src) {" % (s, s, s, s))
        o("    if (dst == src) {")
        o("        return dst;")
        o("    }")
        for a in r.attrs:
            self.assign_member(o, attribute_member(a), "dst->presenceBits", "src->presenceBits", "dst", "src")
        o("    return dst;")
        o("}")
        o("namespace {")
        o("int %sCompare_(const %s *a, const %s *b) {" % (s, s, s))
        o("    int c = 0;")
        for a in r.attrs:
            self.compare_member(o, attribute_member(a), "a->presenceBits", "b->presenceBits", "a", "b")
        o("    return c;")
        o("}")
        o("}  // namespace")
        o()

    def source_accessors(self, o, owner, m, ref_bits):
        """Get and Set of one member (records and sequences)."""
        n = owner.name
        f = m.field
        acc = m.acc
        ct = m.ct
        has_r = "BitGet_(r->presenceBits, %d)" % m.bit if m.bit is not None else None
        absent = " || !%s" % has_r if has_r else ""
        setbit = "        BitSet_(r->presenceBits, %d);" % m.bit if m.bit is not None else None
        if m.vec:
            t = "KelVector<%s>" % ct.name
            for suffix, const in (("", ""), ("Const", "const "), ("WithVector_", "")):
                o("%s%s *%sGet%s%s(%s%s *r) {" % (const, t, n, acc, suffix, const, n))
                o.return_null_if("    ", "r == nullptr%s" % absent)
                o("    return &r->%s;" % f)
                o("}")
            o("%s *%sSet%s%s(%s *r, const %s *value) {" % (t, n, acc, "WithString_" if ct.kind == "string" else "",
                                                        n, t))
            o.return_null_if("    ", "r == nullptr || value == nullptr || KelVectorAssign(&r->%s, value) == nullptr" % f)
            if setbit:
                o(setbit[4:])
            o("    return &r->%s;" % f)
            o("}")
            return
        if ct.kind == "string":
            o("const char *%sGet%s(const %s *r) {" % (n, acc, n))
            o.return_null_if("    ", "r == nullptr%s" % absent)
            o("    return KelStringGetCStr(&r->%s);" % f)
            o("}")
            o("const KelString *%sGet%sWithString_(const %s *r) {" % (n, acc, n))
            o.return_null_if("    ", "r == nullptr%s" % absent)
            o("    return &r->%s;" % f)
            o("}")
            o("const char *%sSet%s(%s *r, const char *value) {" % (n, acc, n))
            o.return_null_if("    ", "r == nullptr || value == nullptr")
            if has_r:
                o("    if (!%s) {" % has_r)
                o.return_null_if("        ", "KelStringConstructCStr(&r->%s, value, r->allocator) == nullptr" % f)
                o(setbit)
                o("        return KelStringGetCStr(&r->%s);" % f)
                o("    }")
            o.return_null_if("    ", "KelStringAssignCStr(&r->%s, value) == nullptr" % f)
            o("    return KelStringGetCStr(&r->%s);" % f)
            o("}")
            o("KelString *%sSet%sWithString_(%s *r, const KelString *value) {" % (n, acc, n))
            o.return_null_if("    ", "r == nullptr || value == nullptr")
            if has_r:
                o("    if (!%s) {" % has_r)
                o("        if (KelStringConstructCStrLen(&r->%s, KelStringGetCStr(value), value->length, "
                  "r->allocator) == nullptr) {" % f)
                o("            return nullptr;")
                o("        }")
                o(setbit)
                o("        return &r->%s;" % f)
                o("    }")
            o.return_null_if("    ", "KelStringAssign(&r->%s, value) == nullptr" % f)
            o("    return &r->%s;" % f)
            o("}")
            return
        o("const %s *%sGet%s(const %s *r) {" % (ct.name, n, acc, n))
        o.return_null_if("    ", "r == nullptr%s" % absent)
        o("    return &r->%s;" % f)
        o("}")
        if ct.kind in ("scalar", "enum"):
            o("%s *%sSet%s(%s *r, %s value) {" % (ct.name, n, acc, n, ct.name))
            o.return_null_if("    ", "r == nullptr")
            o("    r->%s = value;" % f)
            if setbit:
                o(setbit[4:])
            o("    return &r->%s;" % f)
            o("}")
            return
        o("%s *%sSet%s(%s *r, const %s *value) {" % (ct.name, n, acc, n, ct.name))
        o.return_null_if("    ", "r == nullptr || value == nullptr")
        if has_r:
            o("    if (!%s) {" % has_r)
            o.return_null_if("        ", "!(%s)" % ct.copy("r->" + f, "(*value)"))
            o(setbit)
            o("        return &r->%s;" % f)
            o("    }")
        o.return_null_if("    ", "!(%s)" % ct.assign("r->" + f, "(*value)"))
        o("    return &r->%s;" % f)
        o("}")

    def source_move(self, o, owner, m):
        """The move of a parsed value into its member (the M wrappers' work)."""
        n = owner.name
        f = m.field
        ct = m.ct
        name = "Move_%s_%s" % (n, f)
        m.move = name
        o("namespace {")
        o("KelBool %s(void *target, void *value) {" % name)
        o("    %s *r = static_cast<%s *>(target);" % (n, n))
        if m.vec:
            t = "KelVector<%s>" % ct.name
            o("    %s *v = static_cast<%s *>(value);" % (t, t))
            o("    KelVectorDestruct(&r->%s);" % f)
            o("    std::memcpy(static_cast<void *>(&r->%s), static_cast<const void *>(v), sizeof(*v));" % f)
            o("    KelVectorConstructDefault(v, r->allocator);")
        elif ct.kind in ("scalar", "enum"):
            o("    r->%s = *static_cast<const %s *>(value);" % (f, ct.name))
        else:
            o("    %s *v = static_cast<%s *>(value);" % (ct.name, ct.name))
            d = ct.destroy("r->" + f)
            if m.bit is not None:
                o("    if (BitGet_(r->presenceBits, %d)) {" % m.bit)
                o("        " + d)
                o("    }")
            else:
                o("    " + d)
            o("    std::memcpy(static_cast<void *>(&r->%s), static_cast<const void *>(v), sizeof(*v));" % f)
            o("    " + ct.init("(*v)", "r->allocator"))
        if m.bit is not None:
            o("    BitSet_(r->presenceBits, %d);" % m.bit)
        o("    return true;")
        o("}")
        o("}  // namespace")

    def source_record(self, o, r):
        n = r.name
        has_attrs = r.kind == "complex" and bool(r.attrs)
        if has_attrs:
            self.source_attrset(o, r)
        o("%s *%sConstructDefaultInternal_(%s *r, KelAllocator *allocator) {" % (n, n, n))
        o("    std::memset(static_cast<void *>(r), 0, sizeof(*r));")
        if r.base_kind:
            o("    " + (r.base.ct.init("r->base", "allocator") if r.base_kind == "complex"
                        else r.base.init("r->base", "allocator")))
        for m in r.members:
            if m.vec:
                o("    KelVectorConstructDefault(&r->%s, allocator);" % m.field)
            elif not m.optional:
                o("    " + m.ct.init("r->" + m.field, "allocator", m.default, "%s.%s" % (r.name, m.xml)))
        if has_attrs:
            o("    %sConstructDefaultInternal_(&r->attrs, allocator);" % r.attrset)
        o("    r->allocator = allocator;")
        o("    return r;")
        o("}")
        for with_string in (False, True):
            if with_string and not needs_with_string(r):
                continue
            params, calls = param_list(r, with_string)
            o("%s *%sConstruct%s(%s) {" % (n, n, "WithString_" if with_string else "",
                                          ", ".join(["%s *r" % n] + params + ["KelAllocator *allocator"])))
            o("    %sConstructDefaultInternal_(r, allocator);" % n)
            if calls:
                o("    if (%s) {" % " ||\n        ".join(calls))
                o("        %sDestruct(r);" % n)
                o("        return nullptr;")
                o("    }")
            o("    return r;")
            o("}")
        o("void %sDestruct(%s *r) {" % (n, n))
        if r.base_kind:
            d = r.base.ct.destroy("r->base") if r.base_kind == "complex" else r.base.destroy("r->base")
            if d:
                o("    " + d)
        for m in r.members:
            if m.vec:
                o("    KelVectorDestruct(&r->%s);" % m.field)
                continue
            d = m.ct.destroy("r->" + m.field)
            if not d:
                continue
            if m.bit is None:
                o("    " + d)
            else:
                o("    if (BitGet_(r->presenceBits, %d)) {" % m.bit)
                o("        " + d)
                o("    }")
        if r.bits:
            o("    std::memset(r->presenceBits, 0, sizeof(r->presenceBits));")
        if has_attrs:
            o("    %sDestruct(&r->attrs);" % r.attrset)
        o("    (void)r;")
        o("}")
        o("%s *%sConstructCopy(%s *dst, const %s *src) {" % (n, n, n, n))
        o("    %sConstructDefaultInternal_(dst, src->allocator);" % n)
        o("    if (%sAssign(dst, src) == nullptr) {" % n)
        o("        %sDestruct(dst);" % n)
        o("        return nullptr;")
        o("    }")
        o("    return dst;")
        o("}")
        o("namespace {")
        o("%s *AssignMembers_%s(%s *dst, const %s *src) {" % (n, n, n, n))
        for m in r.members:
            self.assign_member(o, m, "dst->presenceBits", "src->presenceBits", "dst", "src")
        o("    (void)src;")
        o("    return dst;")
        o("}")
        o("}  // namespace")
        for no_attrs in (False, True):
            o("%s *%sAssign%s(%s *dst, const %s *src) {" % (n, n, "NoAttrs_" if no_attrs else "", n, n))
            o("    if (dst == src) {")
            o("        return dst;")
            o("    }")
            if r.base_kind == "complex":
                o("    if (%sAssign%s(&dst->base, &src->base) == nullptr) {" % (r.base.name,
                                                                            "NoAttrs_" if no_attrs else ""))
                o("        return nullptr;")
                o("    }")
            elif r.base_kind:
                o.return_null_if("    ", "!(%s)" % r.base.assign("dst->base", "src->base"))
            o.return_null_if("    ", "AssignMembers_%s(dst, src) == nullptr" % n)
            if has_attrs and not no_attrs:
                o.return_null_if("    ", "%sAssign(&dst->attrs, &src->attrs) == nullptr" % r.attrset)
            o("    return dst;")
            o("}")
        o("namespace {")
        o("int Compare_%s(const %s *a, const %s *b) {" % (n, n, n))
        o("    int c = 0;")
        if not r.base_kind and not r.members and not has_attrs:
            o("    (void)a;")  # a record without content compares equal
            o("    (void)b;")
        if r.base_kind:
            o("    if ((c = Compare_(&a->base, &b->base)) != 0) {")
            o("        return c;")
            o("    }")
        for m in r.members:
            self.compare_member(o, m, "a->presenceBits", "b->presenceBits", "a", "b")
        if has_attrs:
            o("    if ((c = %sCompare_(&a->attrs, &b->attrs)) != 0) {" % r.attrset)
            o("        return c;")
            o("    }")
        o("    return c;")
        o("}")
        o("}  // namespace")
        o("KelBool %sEqual(const %s *a, const %s *b) { return Compare_%s(a, b) == 0; }" % (n, n, n, n))
        o("KelBool %sLess(const %s *a, const %s *b) { return Compare_%s(a, b) < 0; }" % (n, n, n, n))
        o("void %sSwap(%s *a, %s *b) { SwapBytes_(a, b); }" % (n, n, n))
        if r.base_kind:
            self.source_base_accessors(o, r)
            for line in self.base_attribute_forwards(r):
                self.source_attribute_forward(o, r, line)
        for m in r.members:
            self.source_accessors(o, r, m, "r->presenceBits")
            self.source_move(o, r, m)
        if r.kind == "complex" and r.content == "choice" and not r.members[0].vec:
            self.source_owner_alternatives(o, r)
        if r.kind == "complex":
            for a in r.attrs:
                self.source_attribute(o, r, a)
            o("KelBool %sEncodeAttributes_(const %s *r, KelString *output) {" % (n, n))
            if r.base_kind == "complex":
                o("    if (!%sEncodeAttributes_(&r->base, output)) {" % r.base.name)
                o("        return false;")
                o("    }")
            for a in r.attrs:
                cond = "" if a.required else "BitGet_(r->attrs.presenceBits, %d) && " % a.bit
                o("    if (%s!%s) {" % (cond, self.attr_write(a, "r->attrs." + a.field)))
                o("        return false;")
                o("    }")
            o("    (void)r;")
            o("    (void)output;")
            o("    return true;")
            o("}")
        self.source_encode(o, r)
        o()

    def source_base_accessors(self, o, r):
        n = r.name
        b = r.base
        if r.base_kind == "complex":
            o("const %s *%sGetBase_(const %s *r) { return r ? &r->base : nullptr; }" % (b.name, n, n))
            for suffix in ("", "NoAttrs_"):
                o("%s *%sSetBase%s(%s *r, const %s *value) {" % (b.name, n, "_" + suffix if suffix else "_", n,
                                                                b.name))
                o("    if (r == nullptr || value == nullptr || %sAssign%s(&r->base, value) == nullptr) {" % (
                    b.name, suffix))
                o("        return nullptr;")
                o("    }")
                o("    return &r->base;")
                o("}")
            return
        if b.kind == "string":
            o("const char *%sGetBase_(const %s *r) { return r ? KelStringGetCStr(&r->base) : nullptr; }" % (n, n))
            o("const KelString *%sGetBase_WithString_(const %s *r) { return r ? &r->base : nullptr; }" % (n, n))
            for name in ("SetBase_", "SetBaseNoAttrs_"):
                o("const char *%s%s(%s *r, const char *value) {" % (n, name, n))
                o.return_null_if("    ", "r == nullptr || value == nullptr || KelStringAssignCStr(&r->base, value) == nullptr")
                o("    return KelStringGetCStr(&r->base);")
                o("}")
            o("KelString *%sSetBase_WithString_(%s *r, const KelString *value) {" % (n, n))
            o.return_null_if("    ", "r == nullptr || value == nullptr || KelStringAssign(&r->base, value) == nullptr")
            o("    return &r->base;")
            o("}")
            return
        o("const %s *%sGetBase_(const %s *r) { return r ? &r->base : nullptr; }" % (b.name, n, n))
        for name in ("SetBase_", "SetBaseNoAttrs_"):
            if b.kind in ("scalar", "enum"):
                o("%s *%s%s(%s *r, %s value) {" % (b.name, n, name, n, b.name))
                o.return_null_if("    ", "r == nullptr")
                o("    r->base = value;")
                o("    return &r->base;")
                o("}")
            else:
                o("%s *%s%s(%s *r, const %s *value) {" % (b.name, n, name, n, b.name))
                o.return_null_if("    ", "r == nullptr || value == nullptr || !(%s)" % b.assign("r->base", "(*value)"))
                o("    return &r->base;")
                o("}")

    def source_owner_alternatives(self, o, r):
        n = r.name
        cm = r.members[0]
        ch = cm.group
        has_r = "BitGet_(r->presenceBits, %d)" % cm.bit if cm.bit is not None else "true"
        for m in ch.members:
            if m.vec:
                continue
            ct = m.ct
            if ct.kind == "string":
                get_t, set_sig = "const char *", "const char *value"
            elif ct.kind in ("scalar", "enum"):
                get_t, set_sig = "const %s *" % ct.name, "%s value" % ct.name
            else:
                get_t, set_sig = "const %s *" % ct.name, "const %s *value" % ct.name
            set_t = get_t if ct.kind == "string" else "%s *" % ct.name
            o("%s%sGet%s(const %s *r) {" % (get_t, n, m.acc, n))
            o.return_null_if("    ", "r == nullptr || !(%s)" % has_r)
            o("    return %sGet%s(&r->%s);" % (ch.name, m.acc, cm.field))
            o("}")
            o("%s%sSet%s(%s *r, %s) {" % (set_t, n, m.acc, n, set_sig))
            o.return_null_if("    ", "r == nullptr")
            if cm.bit is not None:
                o("    if (!%s) {" % has_r)
                o("        %sConstructDefaultInternal_(&r->%s, r->allocator);" % (ch.name, cm.field))
                o("        BitSet_(r->presenceBits, %d);" % cm.bit)
                o("    }")
            o("    return %sSet%s(&r->%s, value);" % (ch.name, m.acc, cm.field))
            o("}")

    def source_attribute(self, o, r, a):
        n = r.name
        acc = cap(a.name)
        f = "r->attrs." + a.field
        has_r = "BitGet_(r->attrs.presenceBits, %d)" % a.bit if a.bit is not None else None
        absent = " || !%s" % has_r if has_r else ""
        setbit = "BitSet_(r->attrs.presenceBits, %d);" % a.bit if a.bit is not None else None
        ct = a.ct
        if ct.kind == "string":
            o("const char *%sGet%sAttribute(const %s *r) {" % (n, acc, n))
            o("    return (r == nullptr%s) ? nullptr : KelStringGetCStr(&%s);" % (absent, f))
            o("}")
            o("const KelString *%sGet%sAttributeWithString_(const %s *r) {" % (n, acc, n))
            o("    return (r == nullptr%s) ? nullptr : &%s;" % (absent, f))
            o("}")
            for text in (True, False):
                if text:
                    o("const char *%sSet%sAttribute(%s *r, const char *value) {" % (n, acc, n))
                    construct = "KelStringConstructCStr(&%s, value, r->allocator)" % f
                    assign = "KelStringAssignCStr(&%s, value)" % f
                    result = "KelStringGetCStr(&%s)" % f
                else:
                    o("KelString *%sSet%sAttributeWithString_(%s *r, const KelString *value) {" % (n, acc, n))
                    construct = ("KelStringConstructCStrLen(&%s, KelStringGetCStr(value), value->length, "
                                 "r->allocator)" % f)
                    assign = "KelStringAssign(&%s, value)" % f
                    result = "&" + f
                o.return_null_if("    ", "r == nullptr || value == nullptr")
                if has_r:
                    o("    if (!%s) {" % has_r)
                    o.return_null_if("        ", "%s == nullptr" % construct)
                    o("        " + setbit)
                    o("        return %s;" % result)
                    o("    }")
                o.return_null_if("    ", "%s == nullptr" % assign)
                o("    return %s;" % result)
                o("}")
            return
        o("const %s *%sGet%sAttribute(const %s *r) {" % (ct.name, n, acc, n))
        o("    return (r == nullptr%s) ? nullptr : &%s;" % (absent, f))
        o("}")
        if ct.kind == "buffer":
            o("KelDataBuffer *%sSet%sAttribute(%s *r, const KelDataBuffer *value) {" % (n, acc, n))
            o.return_null_if("    ", "r == nullptr || value == nullptr")
            if has_r:
                o("    if (!%s) {" % has_r)
                o.return_null_if("        ", "KelDataBufferConstructCopy(&%s, value) == nullptr" % f)
                o("        " + setbit)
                o("        return &%s;" % f)
                o("    }")
            o.return_null_if("    ", "KelDataBufferAssign(&%s, value) == nullptr" % f)
            o("    return &%s;" % f)
            o("}")
            return
        o("%s *%sSet%sAttribute(%s *r, %s value) {" % (ct.name, n, acc, n, ct.name))
        o.return_null_if("    ", "r == nullptr")
        o("    %s = value;" % f)
        if setbit:
            o("    " + setbit)
        o("    return &%s;" % f)
        o("}")

    def child_name(self, m):
        if m.wildcard or m.xml.lower() == "unparsed":
            return '""'
        if m.alias:
            return "(compact ? %s : %s)" % (cstr(m.alias), cstr(m.xml))
        return cstr(m.xml)

    def encode_value(self, m, lv, name):
        ct = m.ct
        if m.kind in ("choice", "group"):
            fn = ("KelVector%sEncode" % ct.name) if m.vec else ct.enc
            return "%s(&%s, \"\", nullptr, nullptr, compact, output)" % (fn, lv)
        fn = ct.venc if m.vec else ct.enc
        return "%s(&%s, %s, nullptr, nullptr, compact, output)" % (fn, lv, name)

    def source_encode(self, o, r):
        n = r.name
        o("KelBool %sEncode(const %s *r, %s) {" % (n, n, ENCODE_ARGS))
        o("    const KelBool tagged = name != nullptr && name[0] != '\\0';")
        o("    if (tagged) {")
        o("        if (!KelXsdParserEncodeOpenTagUnclosed(name, prefix, ns, output)) {")
        o("            return false;")
        o("        }")
        if r.kind == "complex":
            o("        if (!%sEncodeAttributes_(r, output)) {" % n)
            o("            return false;")
            o("        }")
        o("        if (KelStringAppendChar(output, '>') == nullptr) {")
        o("            return false;")
        o("        }")
        o("    }")
        if r.base_kind == "complex":
            o("    if (!%sEncode(&r->base, \"\", nullptr, nullptr, compact, output)) {" % r.base.name)
            o("        return false;")
            o("    }")
        elif r.base_kind:
            b = r.base
            if b.kind == "string":
                o("    if (KelXsdParserPrintToString_KelString(&r->base, output) == nullptr) {")
            elif b.kind == "buffer":
                o("    if (!KelDataBufferEncode(&r->base, \"\", nullptr, nullptr, compact, output)) {")
            elif b.kind == "enum":
                o("    if (!%sEncode(&r->base, \"\", nullptr, nullptr, compact, output)) {" % b.name)
            else:
                o("    if (%s(&r->base, output) == nullptr) {" % b.prn)
            o("        return false;")
            o("    }")
        for m in r.members:
            call = self.encode_value(m, "r->" + m.field, self.child_name(m))
            if m.bit is not None and not m.wildcard:
                o("    if (BitGet_(r->presenceBits, %d) && !%s) {" % (m.bit, call))
            else:
                o("    if (!%s) {" % call)
            o("        return false;")
            o("    }")
        o("    if (tagged) {")
        o("        return KelXsdParserEncodeCloseTag(name, prefix, output);")
        o("    }")
        o("    (void)compact;")
        o("    return true;")
        o("}")
        self.source_vector_encode(o, n)

    def source_vector_encode(self, o, n):
        o("KelBool KelVector%sEncode(const KelVector<%s> *vector, %s) {" % (n, n, ENCODE_ARGS))
        o("    for (const %s *item = vector->begin; item != vector->end; ++item) {" % n)
        o("        if (!%sEncode(item, name, prefix, ns, compact, output)) {" % n)
        o("            return false;")
        o("        }")
        o("    }")
        o("    return true;")
        o("}")

    def source_choice(self, o, r):
        n = r.name
        zero = "static_cast<%sEnums>(0)" % n
        o("%s *%sConstructDefaultInternal_(%s *r, KelAllocator *allocator) {" % (n, n, n))
        o("    std::memset(static_cast<void *>(r), 0, sizeof(*r));")
        o("    r->allocator = allocator;")
        o("    return r;")
        o("}")
        o("void %sDestruct(%s *r) {" % (n, n))
        o("    switch (r->selector) {")
        for i, m in enumerate(r.members):
            d = "KelVectorDestruct(&r->%s);" % m.field if m.vec else m.ct.destroy("r->" + m.field)
            o("        case %s_%s:" % (n.upper(), m.ident))
            if d:
                o("            " + d)
            o("            break;")
        o("        default:")
        o("            break;")
        o("    }")
        o("    r->selector = %s;" % zero)
        o("}")
        o("%s *%sConstructCopy(%s *dst, const %s *src) {" % (n, n, n, n))
        o("    %sConstructDefaultInternal_(dst, src->allocator);" % n)
        o("    if (%sAssign(dst, src) == nullptr) {" % n)
        o("        %sDestruct(dst);" % n)
        o("        return nullptr;")
        o("    }")
        o("    return dst;")
        o("}")
        o("%s *%sAssign(%s *dst, const %s *src) {" % (n, n, n, n))
        o("    if (dst == src) {")
        o("        return dst;")
        o("    }")
        o("    if (dst->selector == src->selector) {")
        o("        switch (src->selector) {")
        for m in r.members:
            expr = ("KelVectorAssign(&dst->%s, &src->%s) != nullptr" % (m.field, m.field)) if m.vec else \
                m.ct.assign("dst->" + m.field, "src->" + m.field)
            o("            case %s_%s:" % (n.upper(), m.ident))
            o.return_null_if("                ", "!(%s)" % expr)
            o("                break;")
        o("            default:")
        o("                break;")
        o("        }")
        o("        return dst;")
        o("    }")
        o("    %sDestruct(dst);" % n)
        o("    switch (src->selector) {")
        for m in r.members:
            expr = ("KelVectorConstructCopy(&dst->%s, &src->%s) != nullptr" % (m.field, m.field)) if m.vec else \
                m.ct.copy("dst->" + m.field, "src->" + m.field)
            o("        case %s_%s:" % (n.upper(), m.ident))
            o.return_null_if("            ", "!(%s)" % expr)
            o("            break;")
        o("        default:")
        o("            return dst;")
        o("    }")
        o("    dst->selector = src->selector;")
        o("    return dst;")
        o("}")
        o("namespace {")
        o("int Compare_%s(const %s *a, const %s *b) {" % (n, n, n))
        o("    if (a->selector != b->selector) {")
        o("        return a->selector < b->selector ? -1 : 1;")
        o("    }")
        o("    switch (a->selector) {")
        for m in r.members:
            o("        case %s_%s:" % (n.upper(), m.ident))
            o("            return Compare_(&a->%s, &b->%s);" % (m.field, m.field))
        o("        default:")
        o("            return 0;")
        o("    }")
        o("}")
        o("}  // namespace")
        o("KelBool %sEqual(const %s *a, const %s *b) { return Compare_%s(a, b) == 0; }" % (n, n, n, n))
        o("KelBool %sLess(const %s *a, const %s *b) { return Compare_%s(a, b) < 0; }" % (n, n, n, n))
        o("void %sSwap(%s *a, %s *b) { SwapBytes_(a, b); }" % (n, n, n))
        o("%sEnums %sGetSelector(const %s *r) { return r->selector; }" % (n, n, n))
        o("const char *%sEnumsToCStr(KelUint32 value) {" % n)
        o("    switch (value) {")
        for m in r.members:
            o("        case %s_%s:" % (n.upper(), m.ident))
            o('            return "%s_%s";' % (n.upper(), m.ident))
        o("        default:")
        o('            return "Unknown enum";')
        o("    }")
        o("}")
        for m in r.members:
            self.source_alternative(o, r, m)
        o("KelBool %sEncode(const %s *r, const char *, const char *, const char *, KelBool compact, "
          "KelString *output) {" % (n, n))
        o("    switch (r->selector) {")
        for m in r.members:
            o("        case %s_%s:" % (n.upper(), m.ident))
            o("            return %s;" % self.encode_value(m, "r->" + m.field, self.child_name(m)))
        o("        default:")
        o("            (void)compact;")
        o("            (void)output;")
        o("            return true;")
        o("    }")
        o("}")
        self.source_vector_encode(o, n)
        o()

    def source_alternative(self, o, r, m):
        n = r.name
        k = "%s_%s" % (n.upper(), m.ident)
        f = m.field
        ct = m.ct
        sel = "r != nullptr && r->selector == %s" % k
        if m.vec:
            t = "KelVector<%s>" % ct.name
            for suffix, const in (("", ""), ("Const", "const "), ("WithVector_", "")):
                o("%s%s *%sGet%s%s(%s%s *r) { return (%s) ? &r->%s : nullptr; }" % (
                    const, t, n, m.acc, suffix, const, n, sel, f))
            set_name = "Set%s%s" % (m.acc, "WithString_" if ct.kind == "string" else "")
            o("%s *%s%s(%s *r, const %s *value) {" % (t, n, set_name, n, t))
            o("    %s copy;" % t)
            o.return_null_if("    ", "r == nullptr || value == nullptr || KelVectorConstructCopy(&copy, value) == nullptr")
            o("    %sDestruct(r);" % n)
            o("    std::memcpy(static_cast<void *>(&r->%s), static_cast<const void *>(&copy), sizeof(copy));" % f)
            o("    r->selector = %s;" % k)
            o("    return &r->%s;" % f)
            o("}")
            o("%s *%sConstruct%s%s(%s *r, const %s *value, KelAllocator *allocator) {" % (
                n, n, m.acc, "WithString_" if ct.kind == "string" else "", n, t))
            o("    %sConstructDefaultInternal_(r, allocator);" % n)
            o("    return %s%s(r, value) ? r : nullptr;" % (n, set_name))
            o("}")
        else:
            if ct.kind == "string":
                o("const char *%sGet%s(const %s *r) { return (%s) ? KelStringGetCStr(&r->%s) : nullptr; }" % (
                    n, m.acc, n, sel, f))
                o("const KelString *%sGet%sWithString_(const %s *r) { return (%s) ? &r->%s : nullptr; }" % (
                    n, m.acc, n, sel, f))
                variants = [("const char *", "Set%s" % m.acc, "const char *value",
                             "KelStringConstructCStr(&copy, value, r->allocator)", "KelStringGetCStr(&r->%s)" % f),
                            ("KelString *", "Set%sWithString_" % m.acc, "const KelString *value",
                             "KelStringConstructCStrLen(&copy, KelStringGetCStr(value), value->length, "
                             "r->allocator)", "&r->%s" % f)]
            elif ct.kind in ("scalar", "enum"):
                o("const %s *%sGet%s(const %s *r) { return (%s) ? &r->%s : nullptr; }" % (
                    ct.name, n, m.acc, n, sel, f))
                variants = [("%s *" % ct.name, "Set%s" % m.acc, "%s value" % ct.name, None, "&r->%s" % f)]
            else:
                o("const %s *%sGet%s(const %s *r) { return (%s) ? &r->%s : nullptr; }" % (
                    ct.name, n, m.acc, n, sel, f))
                variants = [("%s *" % ct.name, "Set%s" % m.acc, "const %s *value" % ct.name,
                             ct.copy("copy", "(*value)"), "&r->%s" % f)]
            for ret, name, sig, copy, result in variants:
                o("%s%s%s(%s *r, %s) {" % (ret, n, name, n, sig))
                null_value = " || value == nullptr" if "*value" in sig else ""
                if copy is None:
                    o.return_null_if("    ", "r == nullptr")
                    o("    %sDestruct(r);" % n)
                    o("    r->%s = value;" % f)
                else:
                    o("    %s copy;" % ct.name)
                    o.return_null_if("    ", "r == nullptr%s" % null_value)
                    o.return_null_if("    ", "!(%s)" % (copy if "!=" in copy or "true" in copy else copy + " != nullptr"))
                    o("    %sDestruct(r);" % n)
                    o("    std::memcpy(static_cast<void *>(&r->%s), static_cast<const void *>(&copy), "
                      "sizeof(copy));" % f)
                o("    r->selector = %s;" % k)
                o("    return %s;" % result)
                o("}")
            # Construct forms
            if ct.kind == "string":
                o("%s *%sConstruct%s(%s *r, const char *value, KelAllocator *allocator) {" % (n, n, m.acc, n))
                o("    %sConstructDefaultInternal_(r, allocator);" % n)
                o("    return %sSet%s(r, value) ? r : nullptr;" % (n, m.acc))
                o("}")
                o("%s *%sConstruct%sWithString_(%s *r, const KelString *value, KelAllocator *allocator) {" % (
                    n, n, m.acc, n))
                o("    %sConstructDefaultInternal_(r, allocator);" % n)
                o("    return %sSet%sWithString_(r, value) ? r : nullptr;" % (n, m.acc))
                o("}")
            elif ct.kind in ("scalar", "enum"):
                o("%s *%sConstruct%s(%s *r, %s value, KelAllocator *allocator) {" % (n, n, m.acc, n, ct.name))
                o("    %sConstructDefaultInternal_(r, allocator);" % n)
                o("    return %sSet%s(r, value) ? r : nullptr;" % (n, m.acc))
                o("}")
            else:
                o("%s *%sConstruct%s(%s *r, const %s *value, KelAllocator *allocator) {" % (
                    n, n, m.acc, n, ct.name))
                o("    %sConstructDefaultInternal_(r, allocator);" % n)
                o("    return %sSet%s(r, value) ? r : nullptr;" % (n, m.acc))
                o("}")
        # The move of a parsed alternative (the M wrapper's work).
        name = "Move_%s_%s" % (n, f)
        m.move = name
        o("namespace {")
        o("KelBool %s(void *target, void *value) {" % name)
        o("    %s *r = static_cast<%s *>(target);" % (n, n))
        o("    %sDestruct(r);" % n)
        if m.vec:
            t = "KelVector<%s>" % ct.name
            o("    %s *v = static_cast<%s *>(value);" % (t, t))
            o("    std::memcpy(static_cast<void *>(&r->%s), static_cast<const void *>(v), sizeof(*v));" % f)
            o("    KelVectorConstructDefault(v, r->allocator);")
        elif ct.kind in ("scalar", "enum"):
            o("    r->%s = *static_cast<const %s *>(value);" % (f, ct.name))
        else:
            o("    %s *v = static_cast<%s *>(value);" % (ct.name, ct.name))
            o("    std::memcpy(static_cast<void *>(&r->%s), static_cast<const void *>(v), sizeof(*v));" % f)
            o("    " + ct.init("(*v)", "r->allocator"))
        o("    r->selector = %s;" % k)
        o("    return true;")
        o("}")
        o("}  // namespace")

    # --- tables and wrappers ---------------------------------------------

    def value_wrappers(self, o, ident, ct, vec, move, root=False, default=None, context=""):
        """C, D (and I, A, IDel for repeated values) and M for one particle."""
        t = "KelVector<%s>" % ct.name if vec else ct.name
        o("void *CWrapper%d(KelAllocator *allocator) {" % ident)
        o("    %s *v = New_<%s>(allocator);" % (t, t))
        o.return_null_if("    ", "v == nullptr")
        o("    " + ("KelVectorConstructDefault(v, allocator);" if vec else ct.init("(*v)", "allocator", default,
                                                                                   context)))
        o("    return v;")
        o("}")
        o("void DWrapper%d(void *value, KelAllocator *allocator) {" % ident)
        o("    %s *v = static_cast<%s *>(value);" % (t, t))
        d = "KelVectorDestruct(v);" if vec else ct.destroy("(*v)")
        if d:
            o("    " + d)
        o("    Free_(v, allocator);")
        o("}")
        if not root:
            o("KelBool MWrapper%d(void *target, void *value) { return %s(target, value); }" % (ident, move))
        if vec:
            o("void *IWrapper%d(KelAllocator *allocator) {" % ident)
            o("    %s *v = New_<%s>(allocator);" % (ct.name, ct.name))
            o.return_null_if("    ", "v == nullptr")
            o("    " + ct.init("(*v)", "allocator", default, context))
            o("    return v;")
            o("}")
            o("KelBool AWrapper%d(void *vector, void *item) {" % ident)
            o("    %s *i = static_cast<%s *>(item);" % (ct.name, ct.name))
            o("    if (!KelXsdVectorAppendMove_(static_cast<%s *>(vector), i)) {" % t)
            o("        return false;")
            o("    }")
            o("    " + ct.init("(*i)", ct.own_allocator("(*i)")))
            o("    return true;")
            o("}")
            o("void IDelWrapper%d(void *item, KelAllocator *allocator) {" % ident)
            o("    %s *i = static_cast<%s *>(item);" % (ct.name, ct.name))
            d = ct.destroy("(*i)")
            if d:
                o("    " + d)
            o("    Free_(i, allocator);")
            o("}")

    def particle(self, kind, name, minimum, maximum, ident, wildcard, typeinfo, aliases, parts, count, wrappers,
                 vec):
        c = "CWrapper%d" % ident if "C" in wrappers else "nullptr"
        m = "MWrapper%d" % ident if "M" in wrappers else "nullptr"
        d = "DWrapper%d" % ident if "D" in wrappers else "nullptr"
        if "B" in wrappers:
            c, m, d = "BaseConstructor%d" % ident, "BaseModifier%d" % ident, "BaseDestructor%d" % ident
        i = "IWrapper%d" % ident if vec else "nullptr"
        a = "AWrapper%d" % ident if vec else "nullptr"
        idel = "IDelWrapper%d" % ident if vec else "nullptr"
        return "{%d, %s, %d, %d, %d, %d, %s, nullptr, %s, %d, %s, %s, %s, %s, %s, %s, %s}" % (
            kind, cstr(name), minimum, maximum, ident, 1 if wildcard else 0, typeinfo, aliases, count, parts,
            c, m, i, d, a, idel)

    def member_particle(self, o, decls, owner, m):
        """Emits the particle of one member (and of what it contains); returns its symbol."""
        ident = self.new_id()
        if m.kind == "element":
            sym = "Elem_%s%d" % (identifier(m.xml), ident)
            aliases = "nullptr"
            if m.alias:
                aliases = "%s_AG%d" % (identifier(m.xml), ident)
                o("const char *const %s[] = {%s};" % (aliases, cstr(m.alias)))
            self.value_wrappers(o, ident, m.ct, m.vec, m.move, default=m.default,
                                context="%s.%s" % (owner.name, m.xml))
            decls.append("extern const KelXsdParticle %s;" % sym)
            o("const KelXsdParticle %s = %s;" % (sym, self.particle(
                5, m.xml, m.min, m.max, ident, m.wildcard, "&" + m.ct.typeinfo, aliases, "nullptr", 0,
                "CMD", m.vec)))
            return sym
        group = m.group
        kind = 2 if m.kind == "choice" else 1
        sym = ("C%d_%s" if kind == 2 else "S%d_%s") % (ident, group.name)
        parts = [self.member_particle(o, decls, group, sub) for sub in group.members]
        parts_sym = sym + "_parts"
        if parts:
            decls.append("extern const KelXsdParticle *const %s[];" % parts_sym)
            o("const KelXsdParticle *const %s[] = {%s};" % (parts_sym, ", ".join("&" + p for p in parts)))
        self.value_wrappers(o, ident, group.ct, m.vec, m.move)
        decls.append("extern const KelXsdParticle %s;" % sym)
        o("const KelXsdParticle %s = %s;" % (sym, self.particle(
            kind, "", m.min, m.max, ident, False, "nullptr", "nullptr", parts_sym if parts else "nullptr",
            len(parts), "CMD", m.vec)))
        return sym

    def source_tables(self, o):
        s = self.schema
        decls = []
        body = Out()
        exported = Out()
        for e in s.enums:
            ident = self.new_id()
            restr = "KelXsdSRestr%d%d" % (ident, ident)
            enum_sym = "Enum%d" % e.table_id if e.values or e.recorded else "nullptr"
            body("const KelXsdRestriction %s = {%s, nullptr, nullptr, %s, %s};" % (
                restr, enum_sym, cstr(e.minimum) if e.minimum else "nullptr",
                cstr(e.maximum) if e.maximum else "nullptr"))
            if e.values:
                n = e.name
                body("KelBool Convert_%s(void *value, const KelString *text) {" % n)
                body("    %sConvXml2C(static_cast<%s *>(value), text);" % (n, n))
                body("    return true;")
                body("}")
                body("const KelXsdBaseType BaseType_%s = {%s, %sValidateXml, Convert_%s, nullptr};" % (
                    n, cstr(n), n, n))
                exported("const KelXsdTypeInfo TypeInfo_%s = {%s, nullptr, nullptr, nullptr, 0, nullptr, &%s, "
                         "&TypeInfo_%s, &BaseType_%s, nullptr};" % (n, cstr(n), restr, n, n))
            else:
                exported("const KelXsdTypeInfo TypeInfo_%s = {%s, nullptr, nullptr, nullptr, 0, nullptr, &%s, "
                         "&%s, nullptr, nullptr};" % (e.name, cstr(e.name), restr, e.base_ct.typeinfo))
        for r in self.records:
            if r.kind != "complex":
                continue
            n = r.name
            # attributes
            attr_syms = []
            for a, path, holder in r.all_attrs():
                ident = self.new_id()
                setter = "AttrXmlSetFn%d_" % ident
                ref = "r" if not path else "&r->" + path[1:]
                acc = cap(a.name)
                body("KelBool %s(void *target, const KelString *text, KelAllocator *) {" % setter)
                body("    %s *r = static_cast<%s *>(target);" % (n, n))
                if a.ct.kind == "string":
                    body("    return %sSet%sAttributeWithString_(%s, text) != nullptr;" % (holder.name, acc, ref))
                elif a.ct.kind == "buffer":
                    body("    KelDataBuffer v;")
                    body("    KelDataBufferConstruct(&v, 0, nullptr);")
                    body("    const KelBool ok = KelXsdDataBufferConvert_(&v, text) &&")
                    body("                       %sSet%sAttribute(%s, &v) != nullptr;" % (holder.name, acc, ref))
                    body("    KelDataBufferDestruct(&v);")
                    body("    return ok;")
                else:
                    body("    %s v = %s;" % (a.ct.name, a.ct.initial(a.default, "%s@%s" % (n, a.name))))
                    body("    if (const %s *prior = %sGet%sAttribute(%s)) {" % (a.ct.name, holder.name, acc, ref))
                    body("        v = *prior;")
                    body("    }")
                    body("    %s(&v, text);" % a.ct.conv)
                    if a.ct.kind == "enum" and a.ct.closed:
                        body("    if (!%sValidateXml(nullptr, &v)) {" % a.ct.name)
                        body("        return false;")
                        body("    }")
                    body("    return %sSet%sAttribute(%s, v) != nullptr;" % (holder.name, acc, ref))
                body("}")
                sym = "Attr_%s%d" % (identifier(a.name), ident)
                body("const KelXsdAttrInfo %s = {%s, &%s, %d, %d, %s, %d, %s};" % (
                    sym, cstr(a.name), a.ct.typeinfo, a.use, 1 if a.default is not None else 0,
                    cstr(a.default or ""), ident, setter))
                attr_syms.append(sym)
            attr_list = "nullptr"
            if attr_syms:
                attr_list = "KelXsdAttrSetInfo_%d" % self.new_id()
                body("const KelXsdAttrInfo *const %s[] = {%s};" % (attr_list, ", ".join("&" + a for a in attr_syms)))
            # extension base
            base_sym = "nullptr"
            if r.base_kind:
                ident = self.new_id()
                if r.base_kind == "complex":
                    b = r.base
                    base_ti = "TypeInfo_" + b.name
                    body("void *BaseConstructor%d(KelAllocator *allocator) {" % ident)
                    body("    %s *v = New_<%s>(allocator);" % (b.name, b.name))
                    body("    return v ? %sConstructDefaultInternal_(v, allocator) : nullptr;" % b.name)
                    body("}")
                    body("KelBool BaseModifier%d(void *target, void *value) {" % ident)
                    body("    return %sAssignNoAttrs_(&static_cast<%s *>(target)->base, static_cast<const %s *>("
                         "value)) != nullptr;" % (b.name, n, b.name))
                    body("}")
                    body("void BaseDestructor%d(void *value, KelAllocator *allocator) {" % ident)
                    body("    %sDestruct(static_cast<%s *>(value));" % (b.name, b.name))
                    body("    Free_(static_cast<%s *>(value), allocator);" % b.name)
                    body("}")
                else:
                    b = r.base
                    base_ti = b.typeinfo
                    body("void *BaseConstructor%d(KelAllocator *allocator) {" % ident)
                    body("    %s *v = New_<%s>(allocator);" % (b.name, b.name))
                    body("    if (v != nullptr) {")
                    body("        " + b.init("(*v)", "allocator"))
                    body("    }")
                    body("    return v;")
                    body("}")
                    body("KelBool BaseModifier%d(void *target, void *value) {" % ident)
                    body("    %s *r = static_cast<%s *>(target);" % (n, n))
                    body("    return %s;" % b.assign("r->base", "(*static_cast<const %s *>(value))" % b.name))
                    body("}")
                    body("void BaseDestructor%d(void *value, KelAllocator *allocator) {" % ident)
                    body("    %s *v = static_cast<%s *>(value);" % (b.name, b.name))
                    d = b.destroy("(*v)")
                    if d:
                        body("    " + d)
                    body("    Free_(v, allocator);")
                    body("}")
                base_sym = "%sBase%d" % (base_ti, ident)
                decls.append("extern const KelXsdParticle %s;" % base_sym)
                body("const KelXsdParticle %s = %s;" % (base_sym, self.particle(
                    4, "", 1, 1, ident, False, "&" + base_ti, "nullptr", "nullptr", 0, "B", False)))
            choice_sym = cm_sym = "nullptr"
            if r.content == "choice":
                choice_sym = self.member_particle(body, decls, r, r.members[0])
            elif r.content == "sequence":
                parts = [self.member_particle(body, decls, r, m) for m in r.members]
                cm_sym = "TypeInfoParts_%sPNode" % n
                parts_sym = "TypeInfoParts_%s" % n
                if parts:
                    body("const KelXsdParticle *const %s[] = {%s};" % (parts_sym, ", ".join("&" + p for p in parts)))
                decls.append("extern const KelXsdParticle %s;" % cm_sym)
                body("const KelXsdParticle %s = %s;" % (cm_sym, self.particle(
                    3, "", r.content_min, 1, self.new_id(), False, "nullptr", "nullptr", parts_sym if parts else "nullptr",
                    len(parts), "", False)))
            exported("const KelXsdTypeInfo TypeInfo_%s = {%s, %s, %s, %s, %d, %s, nullptr, nullptr, nullptr, "
                     "nullptr};" % (n, cstr(n), "&" + base_sym if base_sym != "nullptr" else "nullptr",
                                    "&" + choice_sym if choice_sym != "nullptr" else "nullptr",
                                    "&" + cm_sym if cm_sym != "nullptr" else "nullptr", len(attr_syms), attr_list))
            for root, version in r.roots:
                ident = self.new_id()
                sym = "Elem_%s%d" % (identifier(root), ident)
                self.value_wrappers(body, ident, r.ct, False, None, root=True)
                decls.append("extern const KelXsdParticle %s;" % sym)
                body("const KelXsdParticle %s = %s;" % (sym, self.particle(
                    5, root, 1, 1, ident, False, "&TypeInfo_" + n, "nullptr", "nullptr", 0, "CD", False)))
                exported("const KelXsdSchema %sSchema_ = {&%s, %s, %s, %s};" % (
                    n, sym, "true" if self.schema.lenient_end else "false", cstr(self.schema.ns_prefix),
                    cstr(self.schema.target_ns)))
        o("namespace {")
        o("// Particles refer to each other in any order.")
        for d in decls:
            o(d)
        o()
        o(body.text())
        o("}  // namespace")
        o()
        o(exported.text())

    def source_root(self, o, r, root, version):
        n = r.name
        s = self.schema
        o("const KelXsdSchema *%sGetSchema(void) { return &%sSchema_; }" % (n, n))
        o("%s *%sCreateFromXmlWithLength(const char *text, KelSizeT length, KelAllocator *allocator) {" % (n, n))
        o("    return static_cast<%s *>(KelXmlRootCreateFromXmlWithLength_(text, length, &%sSchema_, allocator));"
          % (n, n))
        o("}")
        o("%s *%sCreateFromXml(const char *text, KelAllocator *allocator) {" % (n, n))
        o("    return static_cast<%s *>(KelXmlRootCreateFromXml_(text, &%sSchema_, allocator));" % (n, n))
        o("}")
        o("void %sDestroy(%s *r) {" % (n, n))
        o("    if (r == nullptr) {")
        o("        return;")
        o("    }")
        o("    KelAllocator *allocator = r->allocator;")
        o("    %sDestruct(r);" % n)
        o("    Free_(r, allocator);")
        o("}")
        o("KelBool %sEncodeRoot(const %s *r, KelBool withNamespace, KelBool compact, KelString *output) {" % (n, n))
        o("    return %sEncode(r, %s, withNamespace ? %s : nullptr, withNamespace ? %s : nullptr, compact, output);"
          % (n, cstr(root), cstr(s.ns_prefix), cstr(s.target_ns)))
        o("}")
        if version is not None:
            version_attr = None
            for a, path, holder in r.all_attrs():
                if a.name == "version":
                    version_attr = (a, path, holder)
            if version_attr is None:
                raise SchemaError("%s: root %s has a version but no version attribute" % (s.rel, root))
            a, path, holder = version_attr
            ref = "r" if not path else "&r->" + path[1:]
            o("KelInt %sGetVersionNumber(void) { return %d; }" % (n, version))
            o("KelBool %sCheckVersion(const %s *r) {" % (n, n))
            o("    if (r == nullptr) {")
            o("        return false;")
            o("    }")
            o("    const %s *version = %sGet%sAttribute(%s);" % (a.ct.name, holder.name, cap(a.name), ref))
            o("    return version != nullptr && static_cast<KelInt64>(*version) == %d;" % version)
            o("}")
        o()


HELPERS = r"""
[[maybe_unused]] inline bool BitGet_(const KelUint8 *bits, int i) { return ((bits[i >> 3] >> (i & 7)) & 1) != 0; }
[[maybe_unused]] inline void BitSet_(KelUint8 *bits, int i) {
    bits[i >> 3] = static_cast<KelUint8>(bits[i >> 3] | (1u << (i & 7)));
}
[[maybe_unused]] inline void BitClear_(KelUint8 *bits, int i) {
    bits[i >> 3] = static_cast<KelUint8>(bits[i >> 3] & ~(1u << (i & 7)));
}

// Orders by the members' own Less.
template <typename T>
int Compare_(const T *a, const T *b) {
    if (KelElementTraits<T>::Less(a, b)) {
        return -1;
    }
    return KelElementTraits<T>::Less(b, a) ? 1 : 0;
}
template <typename T>
int Compare_(const KelVector<T> *a, const KelVector<T> *b) {
    if (KelVectorLess(a, b)) {
        return -1;
    }
    return KelVectorLess(b, a) ? 1 : 0;
}

template <typename T>
T *New_(KelAllocator *allocator) {
    return static_cast<T *>(KelAllocatorAllocateArray_(allocator, 1, sizeof(T)));
}
template <typename T>
void Free_(T *value, KelAllocator *allocator) {
    KelAllocatorDeallocate(allocator, value, sizeof(T));
}

// Records are plain values: exchanging their bytes exchanges them.
template <typename T>
void SwapBytes_(T *a, T *b) {
    unsigned char t[sizeof(T)];
    std::memcpy(t, static_cast<const void *>(a), sizeof(T));
    std::memcpy(static_cast<void *>(a), static_cast<const void *>(b), sizeof(T));
    std::memcpy(static_cast<void *>(b), t, sizeof(T));
}

// The items of a required repeated member; at least one.
template <typename T>
[[maybe_unused]] bool Fill_(KelVector<T> *vector, const T *items, KelSizeT count) {
    if (items == nullptr || count == 0) {
        return false;
    }
    for (KelSizeT i = 0; i < count; ++i) {
        if (!KelVectorPushBack(vector, items + i)) {
            return false;
        }
    }
    return true;
}

// Writes ` name="value"` with a printed value; an enumeration index outside
// its list prints nothing.
template <typename T, typename Print>
[[maybe_unused]] KelBool EncodeValueAttribute_(KelString *output, const char *name, const T *value, Print print,
                                               bool mayPrintNothing) {
    if (KelStringAppendChar(output, ' ') == nullptr || KelStringAppendCStr(output, name) == nullptr ||
        KelStringAppendCStr(output, "=\"") == nullptr) {
        return false;
    }
    const KelSizeT before = output->length;
    if (print(value, output) == nullptr && !(mayPrintNothing && output->length == before)) {
        return false;
    }
    return KelStringAppendChar(output, '"') != nullptr;
}

[[maybe_unused]] KelBool EncodeBufferAttribute_(KelString *output, const char *name, const KelDataBuffer *value) {
    if (KelStringAppendChar(output, ' ') == nullptr || KelStringAppendCStr(output, name) == nullptr ||
        KelStringAppendCStr(output, "=\"") == nullptr) {
        return false;
    }
    return KelDataBufferEncode(value, "", nullptr, nullptr, false, output) &&
           KelStringAppendChar(output, '"') != nullptr;
}
"""


# ---------------------------------------------------------------------------
# Main
# ---------------------------------------------------------------------------

def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the repository root")
    parser.add_argument("--out", help="the directory the generated files go to")
    parser.add_argument("--depfile", help="a dependency file for the build")
    parser.add_argument("--print-outputs", action="store_true",
                        help="print the header and source paths (relative to --out) and stop")
    parser.add_argument("schema", help="the schema description, relative to --root")
    args = parser.parse_args(argv)

    root = os.path.abspath(args.root)
    rel = os.path.normpath(args.schema)
    try:
        registry = Registry(root)
        schema = registry.load(rel)
        if args.print_outputs:
            print("%s;%s" % (schema.header_rel, schema.source_rel))
            return 0
        if not args.out:
            parser.error("--out is required")
        for loaded in registry.schemas.values():
            resolve(registry, loaded)
        generator = Generator(registry, schema)
        header = generator.header()
        source = generator.source()
    except (SchemaError, ET.ParseError, OSError, ValueError) as error:
        sys.stderr.write("kelxsdgen: %s\n" % error)
        return 1

    out = os.path.abspath(args.out)
    header_path = os.path.join(out, schema.header_rel)
    source_path = os.path.join(out, schema.source_rel)
    os.makedirs(os.path.dirname(header_path), exist_ok=True)
    for path, text in ((header_path, header), (source_path, source)):
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        else:
            os.utime(path)
    if args.depfile:
        deps = sorted(s.abs for s in registry.schemas.values()) + [os.path.abspath(__file__)]
        with open(args.depfile, "w", encoding="utf-8") as f:
            f.write("%s: %s\n" % (header_path.replace(" ", "\\ "), " ".join(d.replace(" ", "\\ ") for d in deps)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
