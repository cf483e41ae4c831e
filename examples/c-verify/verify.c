/*
 * Checks one login as a server does, through the C interface of the shared
 * library libvyropcuaauth.so.1:
 *
 *     verify-c serverConfig userName [password]
 *     verify-c --version
 *
 * serverConfig is the server's configuration file, which names the
 * credentials file and the encoding settings. Without a password operand the
 * password is the first line of standard input: an operand shows in the
 * process list. Prints the user's role (admin, operator or guest) and exits
 * with 0 when the password is the user's; prints "denied" and exits with 1
 * otherwise, and with 2 when the files cannot be used. --version prints the
 * library's version and the fingerprint of its encoding settings as
 * `VyrOpcUaAuth --version` prints the tool's: a server logs both at start-up.
 *
 * Build it with pkg-config, or with CMake from the CMakeLists.txt beside it:
 *
 *     cc -std=c99 -o verify-c verify.c $(pkg-config --cflags --libs vyropcuaauth-c)
 *
 * The library's diagnostics (which file cannot be used, and why) go into the
 * program's own log through vyr_auth_set_log; this program's log is standard
 * error, each line marked with its name.
 */
#include <VyrOpcUaAuth/vyr_auth.h>

#include <stdio.h>
#include <string.h>

/* One diagnostic line of the library, without its newline. A server would
   hand it to its logger here. */
static void log_line(void *context, const char *line, size_t length)
{
    FILE *log = context;
    fputs("verify-c: ", log);
    fwrite(line, 1, length, log);
    fputc('\n', log);
}

int main(int argc, char **argv)
{
    char line[1024] = "";
    const char *password = line;
    VyrAuthStore *store;
    int code;
    int role;

    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("VyrOpcUaAuth %s\nEncoding fingerprint: %s\n", vyr_auth_version(), vyr_auth_encoding_fingerprint());
        return 0;
    }
    if (argc != 3 && argc != 4) {
        fputs("usage: verify-c serverConfig userName [password]\n"
              "       verify-c --version\n",
              stderr);
        return 2;
    }
    if (argc == 4) {
        password = argv[3];
    } else if (fgets(line, sizeof line, stdin) != NULL) {
        size_t length = strcspn(line, "\n");
        if (line[length] != '\n' && !feof(stdin)) {
            fputs("verify-c: the password line is too long.\n", stderr);
            return 2;
        }
        line[length] = '\0';
    }

    vyr_auth_set_log(log_line, stderr);
    code = vyr_auth_open(argv[1], &store);
    if (code != 0) {
        fprintf(stderr, "verify-c: %s\n", vyr_auth_result_text(code));
        return 2;
    }
    role = vyr_auth_verify(store, argv[2], strlen(argv[2]), password, strlen(password));
    vyr_auth_close(store);

    if (role == VYR_AUTH_REFUSED) {
        puts("denied");
        return 1;
    }
    puts(vyr_auth_role_name(role));
    return 0;
}
