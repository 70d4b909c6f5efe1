#!/bin/sh
# Regenerates the committed signature vector: a fresh Ed25519 key (its private half is not kept),
# the signed text written by canonical_manifest.py, and the manifest with its signature filled in.
# Run from this folder; needs python3 and openssl.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
openssl genpkey -algorithm ed25519 -out "$tmp/key.pem"
openssl pkey -in "$tmp/key.pem" -pubout -outform DER -out "$tmp/pub.der"
python3 canonical_manifest.py < manifest.in.json > signed-text.txt
openssl pkeyutl -sign -rawin -inkey "$tmp/key.pem" -in signed-text.txt -out "$tmp/sig.bin"
base64 -w0 "$tmp/pub.der" > public-key-spki.b64
base64 -w0 "$tmp/sig.bin" > signature.b64
python3 - <<'PY'
sig = open("signature.b64").read().strip()
text = open("manifest.in.json", encoding="utf-8").read()
open("manifest.json", "w", encoding="utf-8").write(text.replace('"to be replaced"', '"' + sig + '"'))
PY
