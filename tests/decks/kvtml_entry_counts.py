#!/usr/bin/env python3
"""Prints "path<TAB>entries" for each KVTML file given: the entries whose first or second
language (by the file's identifier order) has a non-empty text. A count made apart from the
reader under test, with Python's own XML parser."""
import sys
import xml.etree.ElementTree as ET


def count(path):
    data = open(path, "rb").read()
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        # Some older files declare UTF-8 but hold Latin-1.
        root = ET.fromstring(data.decode("latin-1"))
    if root.find("entries") is None:
        # The first version of the format: <e> with <o> and <t>.
        return sum(1 for e in root.findall("e")
                   if any("".join(x.itertext()).strip(" \t\r\n") for x in e.findall("o")[:1] + e.findall("t")[:1]))
    columns = [i.get("id") for i in root.iter("identifier")]
    entries = root.find("entries")
    n = 0
    for entry in (entries if entries is not None else []):
        if entry.tag != "entry":
            continue
        texts = {}
        for tr in entry.findall("translation"):
            text = tr.find("text")
            texts.setdefault(tr.get("id"), "".join(text.itertext()).strip(" \t\r\n") if text is not None else "")
            if tr.get("id") not in columns:
                columns.append(tr.get("id"))
        if any(texts.get(c, "") for c in columns[:2]):
            n += 1
    return n


for p in sys.argv[1:]:
    print(f"{p}\t{count(p)}")
