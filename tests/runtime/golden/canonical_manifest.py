#!/usr/bin/env python3
"""Writes the signed text of a runtime manifest read from standard input.

Written independently of the program's writer, from the rules alone: the manifest without its
signature, compact, keys in record order, absent or null optional values and empty artifact lists
left out, plain decimal numbers, and only '"', '\\' and control characters escaped.
"""
import json
import sys

ENTRY_REQUIRED_HEAD = ["runtimeVersion", "nodeVersion", "playwrightVersion", "platform"]
ENTRY_OPTIONAL = ["url", "sha256", "downloadBytes"]
NODE_KEYS = ["url", "sha256", "downloadBytes", "extractedBinaryPath"]
BROWSER_KEYS = ["name", "revision", "url", "sha256", "downloadBytes", "installSubdir"]
NPM_KEYS = ["name", "version", "url", "sha256", "downloadBytes"]

SHORT = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}


def text(s):
    out = ['"']
    for ch in s:
        if ch in SHORT:
            out.append(SHORT[ch])
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def value(v):
    if isinstance(v, bool) or v is None:
        raise ValueError("unexpected value %r" % (v,))
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        return text(v)
    raise ValueError("unexpected value %r" % (v,))


def obj(pairs):
    return "{" + ",".join(text(k) + ":" + v for k, v in pairs) + "}"


def fixed(d, keys):
    return obj([(k, value(d[k])) for k in keys])


def entry(e):
    pairs = [(k, value(e[k])) for k in ENTRY_REQUIRED_HEAD]
    pairs += [(k, value(e[k])) for k in ENTRY_OPTIONAL if e.get(k) is not None]
    pairs.append(("installedBytes", value(e["installedBytes"])))
    if e.get("node") is not None:
        pairs.append(("node", fixed(e["node"], NODE_KEYS)))
    if e.get("playwrightArtifacts"):
        pairs.append(("playwrightArtifacts", "[" + ",".join(fixed(a, BROWSER_KEYS) for a in e["playwrightArtifacts"]) + "]"))
    if e.get("npmArtifacts"):
        pairs.append(("npmArtifacts", "[" + ",".join(fixed(a, NPM_KEYS) for a in e["npmArtifacts"]) + "]"))
    return obj(pairs)


def manifest(m):
    return obj([
        ("schemaVersion", value(m["schemaVersion"])),
        ("publishedAt", value(m["publishedAt"])),
        ("entries", "[" + ",".join(entry(e) for e in m.get("entries") or []) + "]"),
    ])


if __name__ == "__main__":
    sys.stdout.buffer.write(manifest(json.load(sys.stdin)).encode("utf-8"))
