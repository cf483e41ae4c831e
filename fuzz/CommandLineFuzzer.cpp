// The whole command line, run in-process on a fixed pair of files with
// arbitrary argument vectors: every run prints one of the texts the tool can
// print, with the matching exit status, and leaves the credentials file
// either byte for byte unchanged (every failure, and the listing) or, after a
// successful change, as a file that loads and shows that change.

#include "FuzzSupport.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "tool/Tool.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace VyrFuzz;
using Vyr::Auth::CredentialStore;
using Vyr::Auth::UserInfo;

namespace {

// The tool is always run with this exact string as its configuration operand; any other value must
// end in a configuration error (checked below).
char const kConfigPath[] = "cli/server.ini";
char const kCredentialsPath[] = "cli/users.ini";
// Must equal OPTIONAL_ENCODING_SALT in kConfig: the fuzzer's own CredentialStore objects open the
// file with it, so their VerifyUser results match what the tool computes.
char const kSalt[] = "Fz9salt";

std::string const kConfig = "[APPLICATION]\r\nUSE_RELATIVE_PATH=YES\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=users.ini\r\n"
                            "OPTIONAL_ENCODING_SALT=Fz9salt\r\n";
// No GUEST section: the store adds it, and it reaches the file only with a
// successful change.
std::string const kCredentials = "; accounts\r\n[ADMIN]\r\nalice=OELMBMDJPAMNEILBJAIEEIGFGPKFHEKF\r\n\r\n"
                                 "[OPERATOR]\r\nbob=DKLEGMFPHHODIGIPAOAPIMIPMNLPDJGF\r\n"
                                 "carol=FCIJFDOFFOANBELAHHGGNEGCAOJOEICE\r\n";
// Exact output expected from -l on kCredentials, with the users in file order: alice, bob, carol.
std::string const kListing = "USERNAME \tROLE\n========================\n"
                             "alice \t\tadmin\nbob \t\toperator\ncarol \t\toperator\n";

// Exact text expected for -h and after every usage failure, so it has to change whenever the
// tool's usage text changes.
std::string const kUsage = "Usage:\nVyrOpcUaAuth configFile <action>\nVyrOpcUaAuth -h | --help | --version\n\n"
                           "configFile - Path to the server's configuration file, which names the credentials file.\n\n"
                           "Actions:\nCreate user:\t-c username password <role>\nChange pass:\t-p username password\n"
                           "Change role:\t-a username <role>\nRename user:\t-r username new_username\n"
                           "Delete user:\t-d username\nList users:\t-l\nVerify user:\t-v username password\n"
                           "Lock user:\t-L username\nUnlock user:\t-U username\nUser status:\t-S username\n"
                           "Initial pass:\t-i username password <role>\nSet setting:\t-s username <setting>\n"
                           "Clear setting:\t-u username <setting>\nDescribe user:\t-D username description\n\n"
                           "Role: admin | operator | guest\n"
                           "Setting: disabled | must-change-password | no-delete | no-change-by-user\n"
                           "Password: - to type it at a prompt, or to read one line of standard input\n\n";

// Indexed by the tool's result code; a failed run must print exactly "Error: <text> (<code>)" for
// one code from 1 up, and code 0 is never matched as an error.
char const* const kMessages[] = {
    "Everything is OK.",
    "Password have to be between 5 and 30 characters length.",
    "Username have to be between 2 and 20 characters length.",
    "Changes cannot be written to INI file.",
    "User does not exist.",
    "User already exist.",
    "Unknown role.",
    "Unknown error.",
    "Username cannot contain '=', CR or LF, or start with ';' or '['. Username cannot contain control characters.",
    "Wrong user name or password.",
    "Password cannot be encoded.",
    "Password does not meet the quality rules.",
    "New password must differ from the old one.",
    "User stands in more than one section.",
    "User cannot be deleted.",
    "User cannot change its own password.",
    "Settings MustChangePassword and NoChangeByUser exclude each other.",
    "Description must be UTF-8 of at most 255 bytes without control characters.",
    "Settings of the user cannot be read.",
    "Unknown setting.",
};

// Every action, plus near misses (-C, --c, empty, "-") that must take the unknown-action path.
char const* const kActionWords[] = {"-c", "-p", "-a", "-r", "-d", "-l", "-v",  "-L", "-U",
                                    "-S", "-i", "-s", "-u", "-D", "-C", "--c", "",   "-"};
// "-" as a password reads standard input, which is empty here.
char const* const kOperands[] = {"alice", "bob",     "carol", "dave",        "admin",    "operator",
                                 "guest", "Admin",   "12345", "pass1234567", "a",        ";x",
                                 "x=y",   "[GUEST]", "-",     "no-delete",   "disabled", "must-change-password"};

// Created once in LLVMFuzzerInitialize and kept for the whole process; each run empties it through
// Take.
StdoutCapture* capture = nullptr;

// Up to 40 arbitrary bytes with the NULs removed: the bytes become C strings for argv, and a NUL
// would cut the argument short, so the report would show bytes the tool never saw.
std::string AnyBytes(FuzzedDataProvider& input)
{
    std::string bytes = input.ConsumeRandomLengthString(40);
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
    return bytes;
}

template <std::size_t N>
std::string Pick(FuzzedDataProvider& input, char const* const (&words)[N])
{
    // The range includes N, one past the table, and that index yields arbitrary bytes instead; for
    // the 18 kActionWords, 0 to 17 pick a word and 18 calls AnyBytes.
    std::size_t const index = input.ConsumeIntegralInRange<std::size_t>(0, N);
    return index < N ? words[index] : AnyBytes(input);
}

// Reopens the credentials file with the fuzz salt and fails the run if it does not load or list,
// so every caller also checks that the file stays loadable.
std::vector<UserInfo> LoadUsers(std::string const& report)
{
    bool loaded = false;
    CredentialStore store(kCredentialsPath, loaded, kSalt);
    FUZZ_CHECK(loaded, "the credentials file does not load; " + report);
    std::vector<UserInfo> users;
    FUZZ_CHECK(store.ListUsers(users) == 0, "the credentials file does not list; " + report);
    return users;
}

// Role of the first user with that name; -2 means absent, which keeps absence apart from the -1 of
// a refused VerifyUser and of an unknown role word.
int RoleOf(std::vector<UserInfo> const& users, std::string const& name)
{
    for (UserInfo const& user : users) {
        if (user.userName == name)
            return user.role;
    }
    return -2; // absent
}

int RoleWord(std::string const& word)
{
    // Case-sensitive: "Admin" maps to -1, the same value a refused verification gives.
    return word == "admin" ? 0 : word == "operator" ? 1 : word == "guest" ? 2 : -1;
}

// Checks what a successful change left in the file.
void CheckChange(std::vector<std::string> const& args, std::string const& report)
{
    // The users of kCredentials with their roles (alice 0, bob and carol 1); after a successful -c
    // or -i there is one more user, after -d one fewer, otherwise the same count.
    std::vector<UserInfo> const before{{"alice", 0, 0, {}}, {"bob", 1, 0, {}}, {"carol", 1, 0, {}}};
    std::vector<UserInfo> const after = LoadUsers(report);
    std::string const& action = args[2];
    std::size_t expectedCount = before.size();
    if (action == "-c" || action == "-i")
        ++expectedCount;
    if (action == "-d")
        --expectedCount;
    FUZZ_CHECK(after.size() == expectedCount, "wrong number of users; " + report);

    // Opened after the change; loaded is not tested because LoadUsers has already failed the run
    // if the file does not load.
    bool loaded = false;
    CredentialStore store(kCredentialsPath, loaded, kSalt);
    if (action == "-c") {
        FUZZ_CHECK(RoleOf(before, args[3]) == -2, "created an existing user; " + report);
        // The new user must verify with the given password and get the given role word.
        FUZZ_CHECK(store.VerifyUser(args[3], args[4]) == RoleWord(args[5]), "created user does not verify; " + report);
    } else if (action == "-p") {
        // -p keeps the role, so the new password must verify to the user's role before the change.
        FUZZ_CHECK(store.VerifyUser(args[3], args[4]) == RoleOf(before, args[3]), "new password fails; " + report);
    } else if (action == "-a") {
        FUZZ_CHECK(RoleOf(after, args[3]) == RoleWord(args[4]), "role not changed; " + report);
    } else if (action == "-r") {
        FUZZ_CHECK(RoleOf(after, args[4]) == RoleOf(before, args[3]), "renamed user missing; " + report);
        // Renaming a user to the same name may succeed; otherwise the old name must be gone.
        FUZZ_CHECK(args[3] == args[4] || RoleOf(after, args[3]) == -2, "old name still there; " + report);
    } else if (action == "-i") {
        // A user who must change the password logs in nowhere until it does.
        FUZZ_CHECK(RoleOf(before, args[3]) == -2, "created an existing user; " + report);
        FUZZ_CHECK(RoleOf(after, args[3]) == RoleWord(args[5]), "created user has another role; " + report);
        // -1 is what VerifyUser returns for a refused login.
        FUZZ_CHECK(store.VerifyUser(args[3], args[4]) == -1, "a user who must change the password verifies; " + report);
    } else if (action == "-s" || action == "-u" || action == "-D") {
        // These actions touch only settings or the description: the user must already exist and
        // keep its role.
        FUZZ_CHECK(RoleOf(after, args[3]) == RoleOf(before, args[3]) && RoleOf(before, args[3]) >= 0,
                   "settings changed the users; " + report);
    } else if (action == "-d") {
        FUZZ_CHECK(RoleOf(after, args[3]) == -2, "deleted user still there; " + report);
    } else if (action == "-L") {
        FUZZ_CHECK(store.IsUserLocked(args[3]), "user not locked; " + report);
    } else if (action == "-U") {
        // No user of the file is locked: unlocking one writes nothing.
        FUZZ_CHECK(ReadBytes(kCredentialsPath) == kCredentials, "unlocking an unlocked user wrote; " + report);
    } else {
        // -l, -v and -S are handled by the caller, so success of any other action here means
        // nothing could have changed.
        FUZZ_CHECK(false, "success of an action that changes nothing; " + report);
    }
}

// The names in the directory except "." and "..", escaped, sorted so that readdir order does not
// matter, and joined with spaces; a directory that cannot be opened gives an empty string.
std::string DirectoryEntries(char const* path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path)) {
        while (dirent* entry = ::readdir(dir)) {
            std::string const name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (std::string const& name : names)
        joined += (joined.empty() ? "" : " ") + Escape(name);
    return joined;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Standard input comes from /dev/null, so a "-" password reads an empty stream. The chdir puts
    // the relative cli/ paths inside the work directory. mkdir fails if cli already exists.
    g_dwPrintFlags = 0;
    int const empty = ::open("/dev/null", O_RDONLY);
    FUZZ_CHECK(empty >= 0 && ::dup2(empty, STDIN_FILENO) == 0, "cannot read standard input from /dev/null");
    FUZZ_CHECK(::chdir(WorkDirectory().c_str()) == 0, "cannot enter the work directory");
    FUZZ_CHECK(::mkdir("cli", 0700) == 0, "cannot create cli");
    capture = new StdoutCapture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // Zero gives an empty argv, and 7 is one more than the largest count any action takes; the
    // program name is added only when argc is above 0.
    int const argc = input.ConsumeIntegralInRange(0, 7);
    std::vector<std::string> args;
    if (argc > 0)
        args.push_back("VyrOpcUaAuth");
    if (argc > 1) {
        // kConfigPath fills three of the seven slots so that most runs reach the actions. Index 7
        // gives "cfg-" plus bytes, which never equals kConfigPath or an option.
        char const* const configs[] = {kConfigPath,       kConfigPath, kConfigPath, kCredentialsPath,
                                       "cli/missing.ini", "-h",        "--version"};
        std::size_t const count = sizeof configs / sizeof configs[0];
        std::size_t const index = input.ConsumeIntegralInRange<std::size_t>(0, count);
        args.push_back(index < count ? configs[index] : "cfg-" + AnyBytes(input));
    }
    if (argc > 2)
        args.push_back(Pick(input, kActionWords));
    // All arguments after the action are operands.
    while (static_cast<int>(args.size()) < argc)
        args.push_back(Pick(input, kOperands));

    // Both files are rewritten before each run, so every run starts from the same bytes whatever
    // the previous run changed.
    WriteBytes(kConfigPath, kConfig);
    WriteBytes(kCredentialsPath, kCredentials);

    // Each argument is copied with its terminating NUL into writable storage because argv is
    // char**; the buffers must outlive RunTool, and argv ends with nullptr like a real one.
    std::vector<std::vector<char>> buffers;
    std::vector<char*> argv;
    for (std::string const& arg : args)
        buffers.emplace_back(arg.c_str(), arg.c_str() + arg.size() + 1);
    for (std::vector<char>& buffer : buffers)
        argv.push_back(buffer.data());
    argv.push_back(nullptr);

    int const status = RunTool(argc, argv.data());
    // Output is taken before the file is read; each run's capture holds only that run's output.
    std::string const output = capture->Take();
    std::string const credentials = ReadBytes(kCredentialsPath);

    std::string report = "arguments:";
    for (std::string const& arg : args)
        report += " '" + Escape(arg) + "'";
    report +=
        "\nstatus " + std::to_string(status) + ", output '" + Escape(output) + "'\nfile '" + Escape(credentials) + "'";

    // Only the two files the run started with may remain in cli; any temporary or backup file left
    // behind fails the run.
    FUZZ_CHECK(DirectoryEntries("cli") == "server.ini users.ini",
               "files left behind: " + DirectoryEntries("cli") + "; " + report);
    FUZZ_CHECK(status == 0 || status == 1, "exit status; " + report);
    // Help, version and other single arguments (argc 2), and -l, -v and -S, may print on success;
    // every other success must print nothing. A failure or a read must leave the file byte for
    // byte unchanged.
    bool const reads = argc == 2 || (argc > 2 && (args[2] == "-l" || args[2] == "-v" || args[2] == "-S"));
    FUZZ_CHECK(status == 1 || reads || output.empty(), "success with a message; " + report);
    if (status == 1 || reads)
        FUZZ_CHECK(credentials == kCredentials, "the credentials file changed; " + report);

    if (argc == 2 && (args[1] == "-h" || args[1] == "--version")) {
        // 13 is the length of "VyrOpcUaAuth ", the prefix of the version line.
        FUZZ_CHECK(status == 0 && (args[1] == "-h" ? output == kUsage : output.compare(0, 13, "VyrOpcUaAuth ") == 0),
                   "help or version; " + report);
        return 0;
    }
    if (argc < 3 || argc > 6) {
        // A count of 0, 1 or 7, or a single argument other than -h or --version, gives the usage
        // with status 1.
        FUZZ_CHECK(status == 1 && output == kUsage, "argument count gate; " + report);
        return 0;
    }
    std::string const& action = args[2];
    // Full argv length per action, counting the program name and the configuration: -c user
    // password role gives 6.
    static char const* const kCounts[][2] = {{"-c", "6"}, {"-p", "5"}, {"-a", "5"}, {"-r", "5"}, {"-d", "4"},
                                             {"-l", "3"}, {"-v", "5"}, {"-L", "4"}, {"-U", "4"}, {"-S", "4"},
                                             {"-i", "6"}, {"-s", "5"}, {"-u", "5"}, {"-D", "5"}};
    // Stays 0 for a word that is not an action.
    int expectedCount = 0;
    for (auto const& row : kCounts) {
        if (action == row[0])
            expectedCount = std::stoi(row[1]);
    }
    // The password is read before any file, from an empty standard input.
    if ((action == "-c" || action == "-p" || action == "-v" || action == "-i") && argc == expectedCount &&
        args[4] == "-") {
        FUZZ_CHECK(status == 1 && output.empty(), "a password from empty standard input; " + report);
        return 0;
    }
    // A missing file, the credentials file used as configuration, or "cfg-" bytes must fail with
    // one of two texts, with or without the missing-parameter line first.
    if (args[1] != kConfigPath) {
        std::string const error = "Error in parsing config file '" + args[1] + "'.\n\n";
        FUZZ_CHECK(status == 1 &&
                       (output == error || output == "Parameter CREDENTIALS_INI_PATH was not found.\n\n" + error),
                   "configuration failure; " + report);
        return 0;
    }
    // Checked after the configuration, so a configuration error is reported before an unknown
    // action.
    if (expectedCount == 0) {
        FUZZ_CHECK(status == 1 && output == "Unknown action.\n\n" + kUsage, "unknown action; " + report);
        return 0;
    }
    if (argc != expectedCount) {
        FUZZ_CHECK(status == 1 && output == "Bad parameter count.\n\n" + kUsage, "bad count; " + report);
        return 0;
    }
    if (status == 0) {
        if (action == "-l") {
            FUZZ_CHECK(output == kListing, "listing; " + report);
        } else if (action == "-S") {
            char const* const words[] = {"admin", "operator", "guest"};
            // role >= 0 also requires that the user exists; no user in kCredentials has settings,
            // so each one's status line is the same.
            int const role = RoleOf(LoadUsers(report), args[3]);
            FUZZ_CHECK(role >= 0 && output == args[3] + " " + words[role] + " active legacy\n", "status; " + report);
        } else if (action == "-v") {
            // The tool's output must equal the role the library returns for the same name,
            // password and salt.
            bool loaded = false;
            CredentialStore store(kCredentialsPath, loaded, kSalt);
            int const role = store.VerifyUser(args[3], args[4]);
            char const* const words[] = {"admin\n", "operator\n", "guest\n"};
            FUZZ_CHECK(role >= 0 && role <= 2 && output == words[role], "verify; " + report);
        } else {
            CheckChange(args, report);
        }
        return 0;
    }
    bool known = false;
    // Any other failure must print exactly one known message, with code 1 or above.
    for (int code = 1; code < static_cast<int>(sizeof kMessages / sizeof kMessages[0]); ++code)
        known = known || output == "Error: " + std::string(kMessages[code]) + " (" + std::to_string(code) + ")\n\n";
    FUZZ_CHECK(known, "not a message of the tool; " + report);
    return 0;
}
