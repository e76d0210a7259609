#!/usr/bin/env python3
"""A second reader of one recorded push, with python3-cryptography: verifies the VAPID token
against its k and decrypts the aes128gcm body with the subscription's secrets, so that the
sender and the receiver in C++ cannot share one mistake. Input (argument 1, a JSON file):
{"authorization", "body" (standard base64), "ua_private", "auth" (URL-safe, no padding)}.
Prints {"plaintext", "claims"} on success; exits 1 with the reason otherwise."""
import base64
import json
import sys

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat


def b64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def extract(salt, ikm):
    mac = hmac.HMAC(salt, hashes.SHA256())
    mac.update(ikm)
    return mac.finalize()


def point(data):
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), data)


def check(record):
    auth_header = record["authorization"]
    if not auth_header.startswith("vapid t=") or ", k=" not in auth_header:
        sys.exit("authorization form")
    token, k = auth_header[len("vapid t="):].split(", k=")
    head, claims, sig = token.split(".")
    raw = b64url(sig)
    signature = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    point(b64url(k)).verify(signature, (head + "." + claims).encode(), ec.ECDSA(hashes.SHA256()))

    body = base64.b64decode(record["body"])
    salt, rs, idlen = body[:16], int.from_bytes(body[16:20], "big"), body[20]
    if rs != 4096 or idlen != 65:
        sys.exit("body header")
    as_public = body[21:86]
    ua = ec.derive_private_key(int.from_bytes(b64url(record["ua_private"]), "big"), ec.SECP256R1())
    ua_public = ua.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)
    secret = ua.exchange(ec.ECDH(), point(as_public))
    ikm = HKDFExpand(hashes.SHA256(), 32, b"WebPush: info\x00" + ua_public + as_public).derive(
        extract(b64url(record["auth"]), secret))
    prk = extract(salt, ikm)
    cek = HKDFExpand(hashes.SHA256(), 16, b"Content-Encoding: aes128gcm\x00").derive(prk)
    nonce = HKDFExpand(hashes.SHA256(), 12, b"Content-Encoding: nonce\x00").derive(prk)
    plain = AESGCM(cek).decrypt(nonce, body[86:], None)
    if not plain.endswith(b"\x02"):
        sys.exit("record delimiter")
    print(json.dumps({"plaintext": plain[:-1].decode(), "claims": b64url(claims).decode()}))


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        check(json.load(f))
