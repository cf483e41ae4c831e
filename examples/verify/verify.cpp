// Checks one login against a credentials file, as a server does:
//
//     verify credentialsFile userName password [salt]
//
// Prints the user's role (admin, operator or guest) and exits with 0 when the
// password is the user's; prints "denied" and exits with 1 otherwise, and with
// 2 when the file cannot be read. Without a salt the built-in default applies;
// a server whose configuration sets OPTIONAL_ENCODING_SALT passes that value.
#include <VyrOpcUaAuth/auth/CredentialStore.h>
#include <VyrOpcUaAuth/auth/DefaultSalt.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fputs("usage: verify credentialsFile userName password [salt]\n", stderr);
        return 2;
    }

    bool loaded = false;
    Vyr::Auth::CredentialStore store(argv[1], loaded, Vyr::Auth::DefaultSalt());
    if (!loaded) {
        std::fprintf(stderr, "verify: cannot read '%s'.\n", argv[1]);
        return 2;
    }
    if (argc == 5 && argv[4][0] != '\0')
        store.SetSalt(argv[4]);

    switch (store.VerifyUser(argv[2], argv[3])) {
    case Vyr::Auth::RoleAdmin:
        std::puts("admin");
        return 0;
    case Vyr::Auth::RoleOperator:
        std::puts("operator");
        return 0;
    case Vyr::Auth::RoleGuest:
        std::puts("guest");
        return 0;
    default:
        std::puts("denied");
        return 1;
    }
}
