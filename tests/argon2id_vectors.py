#!/usr/bin/env python3
"""Known answers of the Argon2id form, made without the code under test.

The pepper step is Python's hmac: the input of Argon2id is the 64 lower-case
hexadecimal digits of HMAC-SHA-256 with the pepper's bytes as the key and the
password's bytes as the message. Argon2id itself is the `argon2` command of
Debian's package of that name (the reference implementation), which reads
the input from standard input, exactly as given, and takes the salt as its
first argument:

    printf '%s' "$input" | argon2 "$salt" -id -t T -k M -p P -e

Prints the rows of kArgon2idVectors and kNearMisses in
Argon2idStoreTest.cpp; run it again when a case is added. The values hold
for the default pepper.
"""
import hashlib
import hmac
import subprocess

PEPPER = "q7m2x9k4t1"


def peppered(password, pepper=PEPPER):
    return hmac.new(pepper.encode(), password.encode(), hashlib.sha256).hexdigest()


def argon2(data, salt, t, m, p=1, kind="-id", version="13"):
    result = subprocess.run(
        ["argon2", salt, kind, "-t", str(t), "-k", str(m), "-p", str(p), "-l", "32", "-v", version, "-e"],
        input=data.encode(), capture_output=True, check=True)
    return result.stdout.decode().strip()


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


VECTORS = [
    # name, password, salt, passes, memory in KiB, parallelism
    ("interactive limits, a salt of 16 bytes", "alice-pass1", "VyrOpcUaAuth-16b", 2, 65536, 1),
    ("the least limits", "Secret99", "saltsalt", 1, 8, 1),
    ("three passes over 64 KiB", "0123456789abcdefghijklmnopqrst", "a-longer-salt-of-32-bytes-here!!", 3, 64, 1),
    ("an empty password, which only a hand-edited file can hold", "", "emptypass", 1, 16, 1),
    ("bytes above 127, '=' and ';'", "p\u00e4ss=w;rd", "umlautsalt", 1, 8, 1),
    ("parallelism 2, which the tool never writes", "operator-pass", "twolanes", 1, 16, 2),
]

if __name__ == "__main__":
    print("// kArgon2idVectors")
    for name, password, salt, t, m, p in VECTORS:
        value = argon2(peppered(password), salt, t, m, p)
        print(f"    {{{c_string(name)}, {c_string(password)},\n     {c_string(value)}}},")

    # Values that look almost like the right one for "Secret99": the same
    # input under Argon2i and Argon2d, the password without the pepper step,
    # under another pepper, and under the older version 0x10.
    right = peppered("Secret99")
    print("// kNearMisses")
    print("    argon2i:", c_string(argon2(right, "saltsalt", 1, 8, kind="-i")))
    print("    argon2d:", c_string(argon2(right, "saltsalt", 1, 8, kind="-d")))
    print("    no pepper step:", c_string(argon2("Secret99", "saltsalt", 1, 8)))
    print("    another pepper:", c_string(argon2(peppered("Secret99", "k3v9q2m7x1"), "saltsalt", 1, 8)))
    print("    version 0x10:", c_string(argon2(right, "saltsalt", 1, 8, version="10")))
