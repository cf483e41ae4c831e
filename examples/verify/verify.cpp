// Checks one login against a credentials file, as a server does:
//
//     verify credentialsFile userName password [salt]
//
// Prints the user's role (admin, operator or guest) and exits with 0 when the
// password is the user's; prints "denied" and exits with 1 otherwise, and with
// 2 when the file cannot be read. Without a salt the built-in default applies;
// a server whose configuration sets OPTIONAL_ENCODING_SALT passes that value.
//
// The library's diagnostics (why the file cannot be read, which line is not
// an INI line) go into the program's own log through a diagnostic sink; this
// program's log is standard error, each line marked with its name.
#include <VyrOpcUaAuth/auth/CredentialStore.h>
#include <VyrOpcUaAuth/platform/DebugPrint.h>

#include <cstdio>
#include <string>

namespace {

// One diagnostic line of the library, without its newline. A server would
// hand it to its logger here, with a severity of its choice. A line that
// cannot be written is lost: there is nowhere left to report it.
void LogDiagnostic(void* context, int /*level*/, char const* line, std::size_t length)
{
    auto* log = static_cast<std::FILE*>(context);
    std::fputs("verify: ", log);
    std::fwrite(line, 1, length, log);
    std::fputc('\n', log);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fputs("usage: verify credentialsFile userName password [salt]\n", stderr);
        return 2;
    }
    SetDiagnosticSink(LogDiagnostic, stderr);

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
