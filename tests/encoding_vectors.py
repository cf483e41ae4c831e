#!/usr/bin/env python3
"""Known answers of the password encoding, computed with Python's own MD5.

The piece is password + user name + salt + pepper; it is repeated until it
holds at least 64 characters and the first 64 are digested. Each digest byte
becomes two letters, 'A' plus its low four bits, then 'A' plus its high four.
Prints the rows of kEncodingVectors in CredentialStoreTest.cpp; run it again
when a case is added. The values hold for the default build settings.

Also prints the known fingerprints of EncodingFingerprintTest.cpp: the
encoding of the password "fingerprint" for the user "VyrOpcUaAuth", then
65536 rounds of MD5 over the 32 letters written twice, each digest written as
letters again; the first 8 letters.
"""
import hashlib

PEPPER = "q7m2x9k4t1"
DEFAULT_SALT = "Vs8k2P"


def encode(user, password, salt=DEFAULT_SALT, pepper=PEPPER):
    piece = password + user + salt + pepper
    text = ""
    while len(text) < 64:
        text += piece
    digest = hashlib.md5(text[:64].encode()).digest()
    return "".join(chr(65 + (b & 15)) + chr(65 + (b >> 4)) for b in digest)


def letters(digest):
    return "".join(chr(65 + (b & 15)) + chr(65 + (b >> 4)) for b in digest)


def fingerprint(pepper, default_salt):
    text = encode("VyrOpcUaAuth", "fingerprint", default_salt, pepper)
    for _ in range(65536):
        text = letters(hashlib.md5((text + text).encode()).digest())
    return text[:8]


FINGERPRINT_CASES = [
    # pepper, default salt
    (PEPPER, DEFAULT_SALT),
    ("k3v9q2m7x1", "Rt5uW2"),
]

USER20 = "abcdefghijklmnopqrst"
CASES = [
    # name, user, password, salt
    ("piece of 16: empty user and password", "", "", DEFAULT_SALT),
    ("empty password", "alice", "", DEFAULT_SALT),
    ("piece of 32", "operator1", "secret1", DEFAULT_SALT),
    ("piece of 64", USER20, "0123456789012345678901234567", DEFAULT_SALT),
    ("piece of 66: last two pepper letters cut", USER20, "012345678901234567890123456789", DEFAULT_SALT),
    ("default salt", "alice", "Secret99", DEFAULT_SALT),
    ("configured salt", "alice", "Secret99", "Xy12ab"),
    ("empty salt", "alice", "Secret99", ""),
    ("password of 64", "bob", "x" * 32 + "y" * 32, DEFAULT_SALT),
]

if __name__ == "__main__":
    for name, user, password, salt in CASES:
        piece = password + user + salt + PEPPER
        print(f'    // piece of {len(piece)}')
        print(f'    {{"{name}", "{user}", "{password}", "{salt}", "{encode(user, password, salt)}"}},')
    for pepper, salt in FINGERPRINT_CASES:
        print(f'    {{"{pepper}", "{salt}", "{fingerprint(pepper, salt)}"}},')
    # A piece longer than 64 gives the same answer as its first 64 characters.
    p = "012345678901234567890123456789"
    assert encode(USER20, p) == encode(USER20, p, pepper=PEPPER[:8])
    assert encode("bob", "x" * 32 + "y" * 32) == encode("carol", "x" * 32 + "y" * 32 + "zz", "Xy12ab")
    assert encode("bob", "x" * 32 + "y" * 32) == "".join(
        chr(65 + (b & 15)) + chr(65 + (b >> 4)) for b in hashlib.md5(("x" * 32 + "y" * 32).encode()).digest())
