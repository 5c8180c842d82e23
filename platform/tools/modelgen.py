#!/usr/bin/env python3
"""Generates model entity classes from a compact table.

Usage: modelgen.py <Name>.model <outdir> [<depfile>]
   writes <outdir>/<Name>.h and <Name>.cc; with <depfile>, also a make-style list of
   every table read (the table and those it includes, directly or not), so that the
   build regenerates when an included table changes

Table syntax (one item per line; '#' starts a comment):

   namespace Stp
   include "model/StpValueTypes.h"         # a header the entities need; when it
                                           # names another table's output, that
                                           # table's entities are known here too
   enum PortState : U8  discarding_=0 learning_=1 forwarding_=2

   # Comment lines right above an entity become its class comment.
   entity MstiStatus                       # base Kiv::Entity
   entity Config : ConfigBase              # base from the same table, declared above
      enum Role : U8  disabled_=0 root_=1  # nested enumeration
      instanceId     InstanceId  ctor      # constructor parameter, fixed at creation
      bridgeId       BridgeId              # value attribute
      maxAge         U32  = 20             # value attribute with a default
      portState      PortState  virtual    # value attribute with a virtual setter
      tcnCount       U32  counter          # value attribute with xInc(n)
      mstiPortStatus MstiPortStatus  entries by Kiv::Name    # owned child entities
      fdbFlushIn     FdbFlushIn  entries by Kiv::Name each   # ... whose removal all at
                                           # once (DelAll, the destructor) notifies each
                                           # name; with newX (create, notify nobody),
                                           # XDel by iterator and a const iterator
      stpiStatus     StpiStatus  entries by Kiv::Name large  # ... one of a bridge's few
                                           # collections of thousands (one per VLAN),
                                           # which keeps each entry's hash beside it
      helloWhen      bool  values by InstanceId ordered      # plain values by key
      op bool recentlyRestarted() const;   # declaration copied into the class;
                                           # defined by hand unless it has a body

Collections are Kiv::HashMap unless marked 'ordered' (Kiv::RbTreeMap); entries by
Kiv::Name are a Kiv::NameMap (in the same order), which reads each key from its entry,
or, marked 'large', a Kiv::LargeNameMap, which also keeps each key's hash.
Attribute ids are numbered down the class hierarchy in declaration order; ids 1 to 3
belong to Kiv::Entity (parent, version, isNondestructing). An attribute named
`version` is notified through Kiv::Entity's onVersion slot and keeps its id.
"""

import os
import re
import sys

SCALARS = {
    "bool", "char", "int", "unsigned", "float", "double",
    "U8", "U16", "U32", "U64", "S8", "S16", "S32", "S64",
    "Kiv::Seconds", "Kiv::AttributeId", "InstanceId", "Stp::InstanceId",
}
# The alignment of the value types an entity stores, for its storage order; a type not
# listed counts as 8 (its declaration order among those is kept).
ALIGNMENTS = {
    "bool": 1, "char": 1, "U8": 1, "S8": 1, "PortPriority": 1, "TimesVector": 1,
    "Weln::EthAddr": 1, "U16": 2, "S16": 2, "InstanceId": 2, "Stp::InstanceId": 2,
    "Kiv::AttributeId": 2, "BridgePriority": 2, "BridgeId": 2, "PortId": 2,
    "Bridging::VlanIdOrNone": 2, "U32": 4, "S32": 4, "int": 4, "unsigned": 4, "float": 4,
    "PathCost": 4, "PriorityVector": 4, "PortCounters": 4,
}
# Kiv::Entity's own notification slots and attribute ids.
BUILTIN_SLOTS = {"parent": 1, "version": 2, "isNondestructing": 3}
FIRST_ATTRIBUTE_ID = 4
RESERVED_NAMES = {"name", "parent", "isNondestructing", "fwkType", "attributeName"}


class ModelError(Exception):
    pass


def cap(name):
    return name[0].upper() + name[1:]


def lower_first(name):
    return name[0].lower() + name[1:]


class Enum:
    def __init__(self, name, underlying, values, owner):
        self.name, self.underlying, self.values, self.owner = name, underlying, values, owner
        self.comment = []

    def local(self):
        return f"{self.owner.name}::{self.name}" if self.owner else self.name


class Attribute:
    def __init__(self, name, type_, kind, line):
        self.name, self.type, self.kind, self.line = name, type_, kind, line
        self.key = None
        self.ordered = False
        self.each = False
        self.large = False
        self.virtual = False
        self.default = None
        self.comment = []
        self.id = None

    @property
    def builtin_slot(self):
        return self.kind == "value" and self.name in BUILTIN_SLOTS

    @property
    def notifies(self):
        return self.kind != "ctor"


class Entity:
    def __init__(self, name, base, line):
        self.name, self.base_name, self.line = name, base, line
        self.base = None
        self.attributes = []
        self.enums = []
        self.ops = []
        self.comment = []
        self.table = None

    def chain(self):
        """This entity and its model bases, root first."""
        out = []
        e = self
        while e:
            out.insert(0, e)
            e = e.base
        return out

    def ctor_params(self):
        return [a for e in self.chain() for a in e.attributes if a.kind == "ctor"]

    def cpp_base(self):
        return self.base.name if self.base else "Kiv::Entity"


class Table:
    def __init__(self, path):
        self.path = path
        self.stem = os.path.splitext(os.path.basename(path))[0]
        self.namespace = None
        self.includes = []
        self.enums = []
        self.entities = []
        self.imported = []  # entities of included tables
        self.imported_enums = []


def strip_comment(line):
    pos = line.find("#")
    if pos < 0:
        return line.rstrip(), None
    return line[:pos].rstrip(), line[pos + 1:].strip() or None


def parse_enum(text, owner, where):
    m = re.match(r"enum\s+(\w+)\s*:\s*([\w:]+)\s+(.*)$", text)
    if not m:
        raise ModelError(f"{where}: expected 'enum Name : Type value=number ...'")
    values = []
    for item in m.group(3).split():
        vm = re.match(r"(\w+)=(-?\d+)$", item)
        if not vm:
            raise ModelError(f"{where}: bad enumeration value '{item}'")
        values.append((vm.group(1), int(vm.group(2))))
    return Enum(m.group(1), m.group(2), values, owner)


def parse_attribute(text, comment, where):
    default = None
    if " = " in text:
        text, default = text.split(" = ", 1)
        default = default.strip()
    words = text.split()
    if len(words) < 2:
        raise ModelError(f"{where}: expected 'name Type [kind]'")
    name, type_, mods = words[0], words[1], words[2:]
    attr = Attribute(name, type_, "value", where)
    attr.default, attr.comment = default, comment
    i = 0
    while i < len(mods):
        word = mods[i]
        if word in ("entries", "values"):
            if i + 2 >= len(mods) or mods[i + 1] != "by":
                raise ModelError(f"{where}: expected '{word} by KeyType'")
            attr.kind, attr.key = word, mods[i + 2]
            i += 3
            continue
        if word == "counter":
            attr.kind = "counter"
        elif word == "ctor":
            attr.kind = "ctor"
        elif word == "virtual":
            attr.virtual = True
        elif word == "ordered":
            attr.ordered = True
        elif word == "each":
            attr.each = True
        elif word == "large":
            attr.large = True
        else:
            raise ModelError(f"{where}: unknown attribute kind '{word}'")
        i += 1
    if attr.each and attr.kind != "entries":
        raise ModelError(f"{where}: 'each' applies to entries only")
    if attr.large and (attr.kind != "entries" or attr.key != "Kiv::Name" or attr.ordered):
        raise ModelError(f"{where}: 'large' applies to unordered entries by Kiv::Name only")
    if attr.ordered and attr.kind not in ("entries", "values"):
        raise ModelError(f"{where}: 'ordered' applies to collections only")
    if attr.kind in ("entries", "values", "ctor") and (attr.default or attr.virtual):
        raise ModelError(f"{where}: a {attr.kind} attribute takes no default or virtual")
    if name in RESERVED_NAMES:
        raise ModelError(f"{where}: '{name}' is a name of Kiv::Entity")
    return attr


def parse_table(path, seen=None):
    seen = {} if seen is None else seen
    table = Table(path)
    seen[os.path.abspath(path)] = table
    entity = None
    pending_comment = []
    with open(path) as f:
        lines = f.read().split("\n")
    for number, raw in enumerate(lines, 1):
        where = f"{path}:{number}"
        indented = raw[:1] in (" ", "\t")
        stripped = raw.strip()
        if stripped.startswith("#"):
            pending_comment.append(stripped[1:].strip())
            continue
        if stripped.startswith("op "):
            if not indented or entity is None:
                raise ModelError(f"{where}: 'op' belongs inside an entity")
            entity.ops.append(stripped[3:].strip())
            continue
        text, comment = strip_comment(raw)
        if not text.strip():
            pending_comment = []
            continue
        if not indented:
            entity = None
            word = text.split()[0]
            if word == "namespace":
                table.namespace = text.split()[1]
            elif word == "include":
                table.includes.append(text.split(None, 1)[1])
            elif word == "enum":
                table.enums.append(parse_enum(text, None, where))
                table.enums[-1].comment = pending_comment
            elif word == "entity":
                m = re.match(r"entity\s+(\w+)(?:\s*:\s*(\w+))?$", text)
                if not m:
                    raise ModelError(f"{where}: expected 'entity Name [: Base]'")
                entity = Entity(m.group(1), m.group(2), where)
                entity.comment = pending_comment
                entity.table = table
                table.entities.append(entity)
            else:
                raise ModelError(f"{where}: unknown item '{word}'")
            pending_comment = []
            continue
        if entity is None:
            raise ModelError(f"{where}: indented line outside an entity")
        if text.split()[0] == "enum":
            entity.enums.append(parse_enum(text.strip(), entity, where))
            entity.enums[-1].comment = pending_comment + ([comment] if comment else [])
        else:
            notes = pending_comment + ([comment] if comment else [])
            entity.attributes.append(parse_attribute(text.strip(), notes, where))
        pending_comment = []
    if not table.namespace:
        raise ModelError(f"{path}: no namespace")
    # Tables named by an include are read for their entities and enumerations.
    for inc in table.includes:
        m = re.match(r'"model/(\w+)\.h"$', inc)
        if not m:
            continue
        other = os.path.join(os.path.dirname(path), m.group(1) + ".model")
        if not os.path.exists(other):
            continue
        key = os.path.abspath(other)
        sub = seen.get(key) or parse_table(other, seen)
        table.imported.extend(sub.entities + sub.imported)
        table.imported_enums.extend(
            sub.enums + [e for ent in sub.entities for e in ent.enums] + sub.imported_enums)
    resolve(table)
    return table


def resolve(table):
    known = {e.name: e for e in table.imported + table.entities}
    position = {e.name: i for i, e in enumerate(table.entities)}
    for e in table.entities:
        if e.base_name:
            if e.base_name not in position:
                raise ModelError(f"{e.line}: base {e.base_name} must be in the same table")
            # Ids follow the base's, and a base declared later could close a cycle.
            if position[e.base_name] >= position[e.name]:
                raise ModelError(f"{e.line}: base {e.base_name} must be declared before "
                                 f"{e.name}")
            e.base = known[e.base_name]
    for e in table.entities:
        next_id = FIRST_ATTRIBUTE_ID
        for ancestor in e.chain()[:-1]:
            next_id = max([next_id] + [a.id + 1 for a in ancestor.attributes
                                       if not a.builtin_slot])
        names = {a.name for anc in e.chain()[:-1] for a in anc.attributes}
        for a in e.attributes:
            if a.name in names:
                raise ModelError(f"{a.line}: attribute '{a.name}' declared twice")
            names.add(a.name)
            if a.builtin_slot:
                a.id = BUILTIN_SLOTS[a.name]
            else:
                a.id = next_id
                next_id += 1
            if a.kind == "entries":
                if a.type not in known:
                    raise ModelError(f"{a.line}: '{a.type}' is not an entity of this "
                                     "table or of an included one")
                a.child = known[a.type]
    table.enum_names = set()
    table.enum_underlying = {}
    for en in table.enums + [x for e in table.entities for x in e.enums] + table.imported_enums:
        for name in (en.name, en.local(), f"{table.namespace}::{en.local()}"):
            table.enum_names.add(name)
            table.enum_underlying[name] = en.underlying


def order_entities(table):
    """Orders entities so that a base and every entity held by value come first."""
    by_name = {e.name: e for e in table.entities}
    done, out, visiting = set(), [], set()

    def deps(e):
        result = [e.base_name] if e.base_name else []
        for a in e.attributes:
            if a.kind == "entries":
                result.append(a.type)
            for word in re.findall(r"\w+", a.type + " " + (a.key or "")):
                result.append(word)
        return [d for d in result if d in by_name and d != e.name]

    def visit(e):
        if e.name in done:
            return
        if e.name in visiting:
            raise ModelError(f"{e.line}: entities refer to each other in a cycle")
        visiting.add(e.name)
        for d in deps(e):
            visit(by_name[d])
        visiting.discard(e.name)
        done.add(e.name)
        out.append(e)

    for e in table.entities:
        visit(e)
    return out


class Writer:
    def __init__(self, table):
        self.t = table
        self.ns = table.namespace

    def alignment(self, a):
        if a.kind in ("entries", "values"):
            return 8
        underlying = self.t.enum_underlying.get(a.type)
        return ALIGNMENTS.get(underlying or a.type, 8)

    def storage_order(self, e):
        """The entity's own members, narrowest alignment first: they start in the tail
        padding the base leaves, and no member leaves a hole before a wider one."""
        return sorted(e.attributes, key=self.alignment)

    def is_scalar(self, type_):
        return type_ in SCALARS or type_ in self.t.enum_names

    def param(self, type_):
        return type_ if self.is_scalar(type_) else f"const {type_}&"

    def getter_type(self, type_):
        return type_ if self.is_scalar(type_) else f"const {type_}&"

    @staticmethod
    def map_type(a, value):
        if a.ordered:
            container = "Kiv::RbTreeMap"
        elif a.kind == "entries" and a.key == "Kiv::Name":
            # Entries are named by their key: the collection reads the key from the entry.
            container = "Kiv::LargeNameMap" if a.large else "Kiv::NameMap"
        else:
            container = "Kiv::HashMap"
        return f"{container}<{a.key}, {value}>"

    def value_type(self, a):
        return f"Kiv::Ptr<{a.type}>" if a.kind == "entries" else a.type

    # ---- header ----

    def header(self):
        out = [
            f"// Generated by platform/tools/modelgen.py from {self.t.stem}.model; do not edit.",
            "#pragma once",
            "#include <ostream>",
            "",
            '#include "kiv/Clock.h"',
            '#include "kiv/Collections.h"',
            '#include "kiv/Entity.h"',
            '#include "kiv/EntityHelpers.h"',
            '#include "model/EnumText.h"',
        ]
        out += [f"#include {inc}" for inc in self.t.includes]
        out += ["", f"namespace {self.ns} {{", ""]
        for en in self.t.enums:
            out += self.enum_decl(en, "")
            out.append("")
        entities = order_entities(self.t)
        if entities:
            out += [f"class {e.name};" for e in entities]
            out.append("")
        for e in entities:
            out += self.class_decl(e)
            out.append("")
        all_enums = self.t.enums + [x for e in entities for x in e.enums]
        for en in all_enums:
            out += self.enum_functions_decl(en)
        if all_enums:
            out.append("")
        out.append(f"}} // namespace {self.ns}")
        return "\n".join(out) + "\n"

    @staticmethod
    def enum_decl(en, indent):
        values = ", ".join(f"{n} = {v}" for n, v in en.values)
        return [f"{indent}// {line}" for line in en.comment] + [
            f"{indent}enum {en.name} : {en.underlying} {{ {values} }};"]

    def enum_functions_decl(self, en):
        t = en.local()
        fn = lower_first(en.name)
        first = en.values[0][0]
        return [
            f"// {en.name}: {fn}String and << give the value name ({first}), valueToStrep the",
            f"// quoted name ('{first}'); a value outside the enumeration prints as "
            f"{en.name}(number).",
            f"// valueFromStrep takes either name or a number and raises Kiv::RangeException "
            f"otherwise.",
            f"const Stp::EnumText& enumText({t});",
            f"Kiv::String8 {fn}String({t} v);",
            f"Kiv::String8 valueToStrep({t} v);",
            f"std::ostream& operator<<(std::ostream& os, {t} v);",
            f"void valueFromStrep(const Kiv::String8& text, {t}& v);",
        ]

    def class_decl(self, e):
        base = e.cpp_base()
        out = [f"// {line}" if line else "//" for line in e.comment]
        out.append(f"class {e.name} : public {base} {{")
        out.append("public:")
        out.append(f"   typedef Kiv::Ptr<{e.name}> Ptr;")
        out.append(f"   typedef Kiv::Ptr<const {e.name}> PtrConst;")
        for en in e.enums:
            out += self.enum_decl(en, "   ")
        out.append("")
        for a in e.attributes:
            if a.builtin_slot:
                continue
            out.append(f"   static constexpr Kiv::AttributeId {a.name}AttrId = {a.id};")
        for a in e.attributes:
            if a.kind in ("entries", "values"):
                out.append(f"   typedef {self.map_type(a, self.value_type(a))} {cap(a.name)}Map;")
                out.append(f"   typedef {cap(a.name)}Map::Iterator {cap(a.name)}Iterator;")
        out.append("")
        out += self.notifiee_decl(e)
        out.append("")
        ctor_args = ", ".join(["const Kiv::Name& name"] +
                              [f"{self.param(a.type)} {a.name}" for a in e.ctor_params()])
        explicit = "explicit " if not e.ctor_params() else ""
        out.append(f"   {explicit}{e.name}({ctor_args});")
        if any(a.kind == "entries" for a in e.attributes):
            out.append(f"   ~{e.name}() override;")
        out.append("   const char* fwkType() const override;")
        out.append("   static const char* attributeName(Kiv::AttributeId id);")
        for a in e.attributes:
            out.append("")
            out += self.accessors_decl(a)
        if e.ops:
            out.append("")
            out += [f"   {op}" for op in e.ops]
        out.append("")
        out.append("private:")
        for a in self.storage_order(e):
            out.append(self.member_decl(a))
        out.append("};")
        return out

    def notifiee_decl(self, e):
        base = e.cpp_base()
        out = [f"   class NotifieeConst : public {base}::NotifieeConst {{", "   public:",
               "      NotifieeConst() { kivCastIs(this); }",
               f"      Kiv::Ptr<const {e.name}> notifier() const;"]
        for a in e.attributes:
            if not a.notifies or a.builtin_slot:
                continue
            if a.kind in ("entries", "values"):
                out.append(f"      virtual void on{cap(a.name)}({a.key}) {{}}")
                out.append(f"      virtual void on{cap(a.name)}kivImmediate() {{}}")
                out.append(f"      virtual void on{cap(a.name)}() {{}}")
            else:
                out.append(f"      virtual void on{cap(a.name)}() {{}}")
        out += self.slots_of_decl(e, base)
        out.append("   };")
        out += ["   class Notifiee : public NotifieeConst {", "   public:",
                f"      Kiv::Ptr<{e.name}> notifier() const;", "   };"]
        return out

    def slots_of_decl(self, e, base):
        """kivSlotsOf<N>(): the attributes whose slots N declares again (Kiv::Entity)."""
        out = ["      template <class N> static constexpr Kiv::AttributeMask kivSlotsOf() {",
               f"         Kiv::AttributeMask heard = {base}::NotifieeConst::kivSlotsOf<N>();"]
        checks = []
        for a in e.attributes:
            if not a.notifies or a.builtin_slot:
                continue
            N = cap(a.name)
            checks.append((a, f"on{N}", a.key if a.kind in ("entries", "values") else ""))
            if a.kind in ("entries", "values"):
                checks.append((a, f"on{N}kivImmediate", ""))
        if checks:
            out.append("         // clang-format off")
        for a, slot, arg in checks:
            out += [f"         if constexpr (!requires {{",
                    f"            Kiv::inheritedSlot<void (NotifieeConst::*)({arg})>(&N::{slot});",
                    "         }) {",
                    f"            heard |= Kiv::attributeBit({a.name}AttrId);",
                    "         }"]
        if checks:
            out.append("         // clang-format on")
        out += ["         return heard;", "      }"]
        return out

    def accessors_decl(self, a):
        n, N = a.name, cap(a.name)
        out = [f"   // {line}" for line in a.comment]
        if a.kind == "ctor":
            out.append(f"   {self.getter_type(a.type)} {n}() const {{ return {n}_; }}")
        elif a.kind in ("value", "counter"):
            virtual = "virtual " if a.virtual else ""
            out.append(f"   {self.getter_type(a.type)} {n}() const {{ return {n}_; }}")
            out.append(f"   {virtual}void {n}Is({self.param(a.type)} v);")
            if a.kind == "counter":
                out.append(f"   {a.type} {n}Inc({a.type} n = 1);")
        elif a.kind == "entries":
            child = a.child
            k = self.param(a.key)
            args = "".join(f", {self.param(p.type)} {p.name}" for p in child.ctor_params())
            out += [
                f"   Kiv::Ptr<{a.type}> {n}({k} key) const {{ return {n}_.find(key); }}",
                f"   Kiv::Ptr<{a.type}> {n}Is({k} key{args});",
                f"   Kiv::Ptr<{a.type}> {n}Del({k} key);",
                f"   void {n}DelAll();",
                f"   {N}Iterator {n}Iter() const {{ return {n}_.iterator(); }}",
                f"   {N}Iterator {n}IterAt({k} key) const {{ return {n}_.iteratorAt(key); }}",
                f"   size_t {n}Size() const {{ return {n}_.size(); }}",
            ]
            if a.each:
                out += [
                    "   // Creates the entry without notifying; the creating step of "
                    f"{n}Is.",
                    f"   Kiv::Ptr<{a.type}> new{N}({k} key{args});",
                    "   // Removes the entry under the iterator, which moves on to the next.",
                    f"   Kiv::Ptr<{a.type}> {n}Del({N}Iterator& it);",
                    f"   typedef {N}Iterator {N}IteratorConst;",
                    f"   {N}IteratorConst {n}IterConst() const {{ return {n}_.iterator(); }}",
                ]
        else:
            k = self.param(a.key)
            out += [
                f"   {a.type} {n}({k} key) const {{ return {n}_.find(key); }}",
                f"   void {n}Is({k} key, {self.param(a.type)} v);",
                f"   void {n}Del({k} key);",
                f"   void {n}DelAll();",
                f"   {N}Iterator {n}Iter() const {{ return {n}_.iterator(); }}",
                f"   {N}Iterator {n}IterAt({k} key) const {{ return {n}_.iteratorAt(key); }}",
                f"   size_t {n}Size() const {{ return {n}_.size(); }}",
            ]
        return out

    def member_decl(self, a):
        if a.kind == "ctor":
            return f"   const {a.type} {a.name}_;"
        if a.kind in ("entries", "values"):
            return f"   {cap(a.name)}Map {a.name}_;"
        init = a.default if a.default is not None else ""
        return f"   {a.type} {a.name}_{{{init}}};"

    # ---- source ----

    def source(self):
        out = [
            f"// Generated by platform/tools/modelgen.py from {self.t.stem}.model; do not edit.",
            f'#include "model/{self.t.stem}.h"',
            "",
            f"namespace {self.ns} {{",
        ]
        for en in self.t.enums:
            out += self.enum_functions(en)
        for e in order_entities(self.t):
            for en in e.enums:
                out += self.enum_functions(en)
            out += self.class_definitions(e)
        out += ["", f"}} // namespace {self.ns}"]
        return "\n".join(out) + "\n"

    def enum_functions(self, en):
        t = en.local()
        fn = lower_first(en.name)
        scope = en.owner.name + "::" if en.owner else ""
        return [
            "",
            f"const Stp::EnumText& enumText({t}) {{",
            "   static const Stp::EnumName names[] = {",
            "\n".join(f'       {{"{n}", {scope}{n}}},' for n, _ in en.values),
            "   };",
            f'   static const Stp::EnumText text{{"{en.name}", names}};',
            "   return text;",
            "}",
            "",
            f"Kiv::String8 {fn}String({t} v) {{ return enumText(v).string(v); }}",
            "",
            f"Kiv::String8 valueToStrep({t} v) {{",
            f"   const char* name = enumText(v).name(v);",
            f'   return name ? Kiv::format("\'%s\'", name) : {fn}String(v);',
            "}",
            "",
            f"std::ostream& operator<<(std::ostream& os, {t} v) {{ return os << {fn}String(v); }}",
            "",
            f"void valueFromStrep(const Kiv::String8& text, {t}& v) {{ v = Stp::enumFromStrep<{t}>(text); }}",
        ]

    @staticmethod
    def attr_id(a):
        return f"Kiv::Entity::{a.name}AttrId" if a.builtin_slot else f"{a.name}AttrId"

    def notify(self, a, slot, arg=""):
        i = self.attr_id(a)
        return (f"   kivNotify<NotifieeConst>({i}, [&](NotifieeConst* n) {{ n->{slot}({arg}); }});"
                if arg else
                f"   kivNotify<NotifieeConst>({i}, [](NotifieeConst* n) {{ n->{slot}(); }});")

    def class_definitions(self, e):
        E = e.name
        out = [""]
        out.append(f"// {E}")
        params = ", ".join(["const Kiv::Name& name"] +
                           [f"{self.param(a.type)} {a.name}" for a in e.ctor_params()])
        if e.base:
            base_args = ", ".join(["name"] + [a.name for a in e.base.ctor_params()])
        else:
            base_args = "name"
        inits = [f"{e.cpp_base()}({base_args})"]
        inits += [f"{a.name}_({a.name})" for a in self.storage_order(e) if a.kind == "ctor"]
        out.append(f"{E}::{E}({params})")
        out.append(f"    : {', '.join(inits)} {{}}")
        holders = [a for a in e.attributes if a.kind == "entries"]
        if holders:
            out.append("")
            out.append(f"{E}::~{E}() {{")
            for a in holders:
                if a.each:
                    out.append("   // Every notifiee still registered hears of each name.")
                    out.append(f"   {a.name}DelAll();")
            out.append("   // Entries that outlive their parent must not point back to it.")
            for a in holders:
                out.append(f"   Kiv::entriesDetach({a.name}_);")
            out.append("}")
        out.append("")
        out.append(f'const char* {E}::fwkType() const {{ return "{self.ns}::{E}"; }}')
        out.append("")
        out.append(f"const char* {E}::attributeName(Kiv::AttributeId id) {{")
        out.append("   switch (id) {")
        for a in e.attributes:
            if not a.builtin_slot:
                out.append(f'   case {a.name}AttrId: return "{a.name}";')
        out.append("   }")
        fallback = (f"{e.base.name}::attributeName(id)" if e.base
                    else "Kiv::entityAttributeName(id)")
        out.append(f"   return {fallback};")
        out.append("}")
        out.append("")
        out.append(f"Kiv::Ptr<const {E}> {E}::NotifieeConst::notifier() const {{")
        out.append(f"   return Kiv::Ptr<const {E}>(dynamic_cast<const {E}*>(notifierRaw()));")
        out.append("}")
        out.append("")
        out.append(f"Kiv::Ptr<{E}> {E}::Notifiee::notifier() const {{")
        out.append(f"   return Kiv::Ptr<{E}>(const_cast<{E}*>(dynamic_cast<const {E}*>("
                   "notifierRaw())));")
        out.append("}")
        for a in e.attributes:
            out += self.attribute_definitions(e, a)
        return out

    def attribute_definitions(self, e, a):
        E, n, N = e.name, a.name, cap(a.name)
        slot = f"on{N}"
        out = []
        if a.kind in ("value", "counter"):
            out += ["", f"void {E}::{n}Is({self.param(a.type)} v) {{",
                    f"   if ({n}_ == v) return;", f"   {n}_ = v;", self.notify(a, slot), "}"]
            if a.kind == "counter":
                out += ["", f"{a.type} {E}::{n}Inc({a.type} n) {{",
                        f"   if (n == 0) return {n}_;", f"   {n}_ += n;",
                        self.notify(a, slot), f"   return {n}_;", "}"]
        elif a.kind == "entries":
            child = a.child
            k = self.param(a.key)
            params = child.ctor_params()
            args = "".join(f", {self.param(p.type)} {p.name}" for p in params)
            out += ["", f"Kiv::Ptr<{a.type}> {E}::{n}Is({k} key{args}) {{",
                    f"   if (Kiv::Ptr<{a.type}> existing = {n}_.find(key)) {{"]
            for p in params:
                out.append(f'      Kiv::constructorArgumentCheck("{p.name}", existing->{p.name}(), '
                           f"{p.name});")
            ctor_args = "".join(f", {p.name}" for p in params)
            if a.each:
                out += ["      return existing;", "   }",
                        f"   Kiv::Ptr<{a.type}> entry = new{N}(key{ctor_args});",
                        self.notify(a, slot, "key"),
                        "   return entry;", "}"]
                out += ["", f"Kiv::Ptr<{a.type}> {E}::new{N}({k} key{args}) {{",
                        f"   auto entry = Kiv::make<{a.type}>(Kiv::entryName(key){ctor_args});",
                        "   entry->parentIs(this);",
                        f"   {n}_.insert(key, entry);",
                        "   return entry;", "}"]
            else:
                out += ["      return existing;", "   }",
                        f"   auto entry = Kiv::make<{a.type}>(Kiv::entryName(key){ctor_args});",
                        "   entry->parentIs(this);",
                        f"   {n}_.insert(key, entry);",
                        self.notify(a, slot, "key"),
                        "   return entry;", "}"]
            out += ["", f"Kiv::Ptr<{a.type}> {E}::{n}Del({k} key) {{",
                    f"   Kiv::Ptr<{a.type}> entry = Kiv::entryRemove({n}_, key);",
                    "   if (entry) {", "   " + self.notify(a, slot, "key"), "   }",
                    "   return entry;", "}"]
            if a.each:
                out += ["", f"Kiv::Ptr<{a.type}> {E}::{n}Del({N}Iterator& it) {{",
                        f"   if (!it) return Kiv::Ptr<{a.type}>();",
                        f"   {a.key} key = it.key();",
                        "   ++it;",
                        f"   return {n}Del(key);", "}"]
                out += ["", f"void {E}::{n}DelAll() {{",
                        "   // One at a time, each notified by name.",
                        f"   for ({N}Iterator it = {n}_.iterator(); it;) {n}Del(it);", "}"]
            else:
                out += ["", f"void {E}::{n}DelAll() {{",
                        f"   if (!Kiv::entriesClear({n}_)) return;",
                        self.notify(a, slot + "kivImmediate"), self.notify(a, slot), "}"]
        elif a.kind == "values":
            k = self.param(a.key)
            out += ["", f"void {E}::{n}Is({k} key, {self.param(a.type)} v) {{",
                    f"   if (!{n}_.assign(key, v)) return;",
                    self.notify(a, slot, "key"), "}"]
            out += ["", f"void {E}::{n}Del({k} key) {{",
                    f"   if (!{n}_.erase(key)) return;",
                    self.notify(a, slot, "key"), "}"]
            out += ["", f"void {E}::{n}DelAll() {{",
                    f"   if ({n}_.empty()) return;",
                    f"   {n}_.clear();",
                    self.notify(a, slot + "kivImmediate"), self.notify(a, slot), "}"]
        return out


def write_file(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def depfile_text(target, tables):
    def escape(path):
        return path.replace(" ", "\\ ").replace("#", "\\#").replace("$", "$$")
    return escape(target) + ": " + " \\\n  ".join(escape(t) for t in tables) + "\n"


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    seen = {}
    try:
        table = parse_table(argv[1], seen)
        writer = Writer(table)
        header, source = writer.header(), writer.source()
    except ModelError as e:
        sys.stderr.write(f"modelgen: {e}\n")
        return 1
    os.makedirs(argv[2], exist_ok=True)
    header_path = os.path.join(argv[2], table.stem + ".h")
    write_file(header_path, header)
    write_file(os.path.join(argv[2], table.stem + ".cc"), source)
    if len(argv) == 4:
        write_file(argv[3], depfile_text(os.path.abspath(header_path), sorted(seen)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
