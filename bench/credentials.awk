# Credentials text of n users (awk -v n=USERS -f bench/credentials.awk):
# user0000000, user0000001, ... in equal blocks of ADMIN, OPERATOR and GUEST,
# CR LF line ends; values are 32 letters A-P (no real encodings are needed for
# speed).
BEGIN {
    srand(1); for (v = 0; v < 64; ++v) { s = ""; for (k = 0; k < 32; ++k) s = s sprintf("%c", 65 + int(rand() * 16)); val[v] = s }
    split("ADMIN OPERATOR GUEST", sec, " "); per = int((n + 2) / 3); u = 0
    for (s = 1; s <= 3; ++s) {
        if (s > 1) printf "\r\n"
        printf "[%s]\r\n", sec[s]
        for (i = 0; i < per && u < n; ++i) { printf "user%07d=%s\r\n", u, val[u % 64]; ++u }
    }
}
