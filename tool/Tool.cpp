#include "tool/Tool.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/auth/ServerConfig.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "auth/ConfiguredStore.h"
#include "auth/CredentialsLock.h"
#include "auth/UserListing.h"
#include "platform/FileLock.h"
#include "platform/PrintableText.h"
#include "tool/AuditTrail.h"
#include "tool/PasswordInput.h"
#include "tool/RoleWords.h"
#include "tool/ToolConfig.h"
#include "tool/Usage.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using Vyr::EscapeControlBytes;
using Vyr::FileLocation;
using Vyr::FileLock;
using Vyr::Auth::CredentialStore;
using Vyr::Auth::ResultCode;
using Vyr::Auth::UserListing;

namespace {

// The operands of a command line, named by what the action takes them for.
struct Operands
{
    std::string userName;                       // every action but -l
    std::string password;                       // -c, -p, -v: read already; wiped when the run ends
    Vyr::Auth::Role role = Vyr::Auth::RoleNone; // -c, -a: of the role word; RoleNone for any other word
    std::string newUserName;                    // -r
    Vyr::Auth::UserConfiguration setting = 0;   // -s, -u: of the setting word; 0 for any other word
    std::string description;                    // -D
};

// What an argument after the action word stands for.
enum class Operand { None, UserName, Password, RoleWord, NewUserName, SettingWord, Description };

// What an action works with besides its operands: the configuration, the
// locked credentials file, and the store on it, which loads the file when a
// call first needs it.
class ActionContext
{
public:
    ActionContext(Vyr::Auth::ServerConfig const& config_, char const* configPath_, FileLocation const& location_,
                  FileLock const& lock_, std::unique_ptr<CredentialStore>& store_)
        : config(config_), configPath(configPath_), location(location_), lock(lock_), store(store_)
    {
    }

    std::string const& CredentialsPath() const { return config.credentialsPath; }

    // The store on the locked file with the configuration's settings; its
    // file is loaded when a call first needs it.
    CredentialStore& Store()
    {
        if (store == nullptr)
            Vyr::Auth::OpenConfiguredStore(location, lock.Identity(), config, store, Vyr::Auth::StoreLoad::OnDemand);
        return *store;
    }

    // Whether the store has its file and settings, now that the action's
    // calls ran (`loadNow`: after loading it now); false, with the run's
    // message in Failure(), when the file did not load or the store refused
    // the settings.
    bool Usable(bool loadNow = false)
    {
        CredentialStore& opened = Store();
        switch (loadNow ? Vyr::Auth::LoadStoreNow(opened) : Vyr::Auth::StoreLoadOutcome(opened)) {
        case Vyr::Auth::StoreOpening::Opened:
            return true;
        case Vyr::Auth::StoreOpening::NotLoaded:
            failure = Unreadable();
            break;
        case Vyr::Auth::StoreOpening::SettingsRefused:
            failure = ConfigRefused();
            break;
        }
        return false;
    }

    // Reads the locked file in one pass into `listing` and checks the
    // password settings as the store's set-up would: false, with the run's
    // message in Failure(), when either fails as it would there.
    bool ReadListing(UserListing& listing)
    {
        if (!listing.Read(location, lock.Identity()))
            failure = Unreadable();
        else if (!Vyr::Auth::TakesPasswordSettings(config.passwords,
                                                   [] { return Vyr::Auth::CanReadPasswordQuality(""); }))
            failure = ConfigRefused();
        return failure.empty();
    }

    // Whether the listing's second reading of the file took it whole; the
    // file's message in Failure() when it did not.
    bool Listed(bool listed)
    {
        if (!listed)
            failure = Unreadable();
        return listed;
    }

    // Why the run ended before its action.
    std::string const& Failure() const { return failure; }

    // The run's message for a credentials file that does not load.
    std::string Unreadable() const { return "Error in parsing file '" + config.credentialsPath + "'."; }

    // The run's message for a configuration that is refused.
    std::string ConfigRefused() const { return std::string("Error in parsing config file '") + configPath + "'."; }

private:
    Vyr::Auth::ServerConfig const& config;
    char const* configPath;
    FileLocation const& location;
    FileLock const& lock;
    std::unique_ptr<CredentialStore>& store;
    std::string failure;
};

// Runs an action and prints what the action itself prints; the run prints
// the outcome. Nothing when the run ends before the action, because what
// the action works with could not be had (context.Failure() says why).
using ActionRun = std::optional<ResultCode> (*)(Operands const& operands, ActionContext& context);

// One action of the command line.
struct Action
{
    char const* word;
    Operand operands[3]; // the arguments after the action word, in their order; None after the last
    bool changesFile;    // the action saves the credentials file
    ActionRun run;

    // The number of arguments of a call of the action, the program's name
    // included.
    int ArgumentCount() const
    {
        int count = 3;
        for (Operand const operand : operands)
            count += operand != Operand::None ? 1 : 0;
        return count;
    }
};

// Runs `change` on the store; nothing when its file or settings could not
// be had.
template <typename Change>
std::optional<ResultCode> OnStore(ActionContext& context, Change const& change)
{
    ResultCode const code = change(context.Store());
    if (!context.Usable())
        return std::nullopt;
    return code;
}

// -d, -L and -U: `change` of the user alone.
template <ResultCode (CredentialStore::*change)(std::string const&)>
std::optional<ResultCode> ChangeUser(Operands const& in, ActionContext& context)
{
    return OnStore(context, [&in](CredentialStore& store) { return (store.*change)(in.userName); });
}

// -c: a new user with `configuration` 0; -i: one who must change the
// password at its first login, the usual way to hand out an initial password.
template <Vyr::Auth::UserConfiguration configuration>
std::optional<ResultCode> CreateUser(Operands const& in, ActionContext& context)
{
    return OnStore(context, [&in](CredentialStore& store) {
        return store.CreateUser(in.userName, in.password, in.role, configuration, std::string());
    });
}

// -s and -u: one setting turned on or off.
template <bool on>
std::optional<ResultCode> ChangeSetting(Operands const& in, ActionContext& context)
{
    return OnStore(context, [&in](CredentialStore& store) -> ResultCode {
        if (in.setting == 0)
            return Vyr::Auth::ResultUnknownSetting;
        Vyr::Auth::UserModification modification;
        (on ? modification.set : modification.clear) = in.setting;
        return store.ModifyUser(in.userName, modification);
    });
}

// -D: the user's description; an empty one removes it.
std::optional<ResultCode> DescribeUser(Operands const& in, ActionContext& context)
{
    return OnStore(context, [&in](CredentialStore& store) {
        Vyr::Auth::UserModification modification;
        modification.description = in.description;
        return store.ModifyUser(in.userName, modification);
    });
}

std::optional<ResultCode> ChangePassword(Operands const& in, ActionContext& context)
{
    return OnStore(context, [&in](CredentialStore& store) { return store.ChangePassword(in.userName, in.password); });
}

std::optional<ResultCode> ChangeRole(Operands const& in, ActionContext& context)
{
    return OnStore(context, [&in](CredentialStore& store) { return store.ChangeRole(in.userName, in.role); });
}

std::optional<ResultCode> RenameUser(Operands const& in, ActionContext& context)
{
    return OnStore(context, [&in, &context](CredentialStore& store) -> ResultCode {
        ResultCode const code = store.RenameUser(in.userName, in.newUserName);
        // A legacy encoding covers the user name; an Argon2id value does not.
        if (Vyr::Auth::IsOk(code) && in.userName != in.newUserName && !store.UsesArgon2id(in.newUserName))
            std::fprintf(stderr, "User '%s' in '%s' needs a new password (-p) before it can log in.\n",
                         EscapeControlBytes(in.newUserName).c_str(), context.CredentialsPath().c_str());
        return code;
    });
}

// The listing's lines, "<name> \t\t<role>", gathered into blocks that go to
// standard output with one fwrite each, which costs far less than a call per
// piece of a million lines. A failed write sets the error indicator of
// standard output, which main reports after its flush; a reader gone ends
// the run at once.
class ListingPrinter
{
public:
    ListingPrinter() : block(new char[kBlockSize])
    {
        for (Vyr::Auth::Role role : {Vyr::Auth::RoleAdmin, Vyr::Auth::RoleOperator, Vyr::Auth::RoleGuest})
            roleEnds[role] = " \t\t" + RoleName(role) + "\n";
    }

    void Put(std::string_view text)
    {
        if (kBlockSize - used < text.size()) {
            Flush();
            if (text.size() > kBlockSize) {
                Write(text.data(), text.size());
                return;
            }
        }
        std::memcpy(block.get() + used, text.data(), text.size());
        used += text.size();
    }

    // One user of a role section; a name with control bytes is printed with
    // them escaped, which only such a name pays for.
    void PutUser(std::string_view userName, Vyr::Auth::Role role)
    {
        std::string const& end = roleEnds[role];
        if (Vyr::HasControlByte(userName)) {
            Put(EscapeControlBytes(userName));
            Put(end);
        } else if (kBlockSize - used >= userName.size() + end.size()) {
            // The line in one go.
            char* const at = block.get() + used;
            std::memcpy(at, userName.data(), userName.size());
            std::memcpy(at + userName.size(), end.data(), end.size());
            used += userName.size() + end.size();
        } else {
            Put(userName);
            Put(end);
        }
    }

    void Flush()
    {
        if (used != 0)
            Write(block.get(), used);
        used = 0;
    }

private:
    static void Write(char const* data, std::size_t size)
    {
        if (std::fwrite(data, 1, size, stdout) != size)
            EndWhenOutputReaderGone(errno);
    }

    static constexpr std::size_t kBlockSize = 64 * 1024;
    std::string roleEnds[3]; // " \t\t<role>\n" of each role
    std::unique_ptr<char[]> block;
    std::size_t used = 0;
};

// Prints the table of users, from the file read in one pass without the
// store.
std::optional<ResultCode> ListUsers(Operands const&, ActionContext& context)
{
    UserListing listing;
    if (!context.ReadListing(listing))
        return std::nullopt;
    ResultCode const code = listing.Code();
    if (Vyr::Auth::IsOk(code)) {
        ListingPrinter printer;
        printer.Put("USERNAME \tROLE\n========================\n");
        bool const listed = listing.ForEachUser(
            [&printer](std::string_view userName, Vyr::Auth::Role role) { printer.PutUser(userName, role); });
        printer.Flush();
        if (!context.Listed(listed))
            return std::nullopt;
    } else if (code == Vyr::Auth::ResultUnknownRole) {
        // The listing stopped at the first section that is not a role section.
        std::fprintf(stderr, "Section [%s] in '%s' is not a role section (ADMIN, OPERATOR, GUEST).\n",
                     EscapeControlBytes(listing.SectionThatIsNotARole()).c_str(), context.CredentialsPath().c_str());
    }
    return code;
}

// Checks a login as a server does; prints the user's role word. Standard
// error says that a user is locked, whatever the password.
std::optional<ResultCode> VerifyUser(Operands const& in, ActionContext& context)
{
    return OnStore(context, [&in, &context](CredentialStore& store) -> ResultCode {
        Vyr::Auth::LoginCheck const check = store.CheckLogin(in.userName, in.password);
        if (check.role == Vyr::Auth::RoleNone || check.mustChangePassword) {
            if (store.IsUserLocked(in.userName))
                std::fprintf(stderr, "User '%s' in '%s' is locked (-U unlocks it).\n",
                             EscapeControlBytes(in.userName).c_str(), context.CredentialsPath().c_str());
            else if (check.mustChangePassword)
                std::fprintf(stderr,
                             "User '%s' in '%s' must change its password before it gets its role "
                             "(-u clears must-change-password).\n",
                             EscapeControlBytes(in.userName).c_str(), context.CredentialsPath().c_str());
            return Vyr::Auth::ResultWrongLogin;
        }
        std::printf("%s\n", RoleName(check.role).c_str());
        return Vyr::Auth::ResultOk;
    });
}

// Prints one line about the user, "<name> <role> <state> <form>", followed,
// for a user with settings besides the lock or a description, by
// " <settings>" (their words joined by ',', "-" for none, "unreadable" for
// settings that cannot be read) and " <description>"; never its stored
// value. The name is printed as given on the command line, which is the
// name the file holds byte for byte, and the description, with their control
// bytes escaped.
std::optional<ResultCode> PrintStatus(Operands const& in, ActionContext& context)
{
    return OnStore(context, [&in](CredentialStore& store) -> ResultCode {
        Vyr::Auth::UserStatus status;
        ResultCode const code = store.GetUserStatus(in.userName, status);
        if (Vyr::Auth::IsError(code))
            return code;
        char const* const form = status.form == Vyr::Auth::StoredForm::Legacy     ? "legacy"
                                 : status.form == Vyr::Auth::StoredForm::Argon2id ? "argon2id"
                                                                                  : "invalid";
        std::string const role = status.role == Vyr::Auth::RoleNone ? "-" : RoleName(status.role);
        std::string settings;
        if (!status.settingsReadable)
            settings = " unreadable";
        else if ((status.configuration & ~Vyr::Auth::UserDisabled) != 0 || !status.description.empty())
            settings = " " + (SettingWords(status.configuration).empty() ? std::string("-")
                                                                         : SettingWords(status.configuration));
        if (!status.description.empty())
            settings += " " + EscapeControlBytes(status.description);
        std::printf("%s %s %s %s%s\n", EscapeControlBytes(in.userName).c_str(), role.c_str(),
                    status.locked ? "locked" : "active", form, settings.c_str());
        return Vyr::Auth::ResultOk;
    });
}

constexpr Operand kUser = Operand::UserName;
constexpr Operand kPassword = Operand::Password;
constexpr Operand kRole = Operand::RoleWord;
constexpr Operand kNewUser = Operand::NewUserName;
constexpr Operand kSetting = Operand::SettingWord;
constexpr Operand kDescription = Operand::Description;

// In the order in which the action word is compared. A new action is one
// row here, its function above, and its line in the usage text.
constexpr Action kActions[] = {
    {"-c", {kUser, kPassword, kRole}, true, CreateUser<0>},
    {"-p", {kUser, kPassword}, true, ChangePassword},
    {"-a", {kUser, kRole}, true, ChangeRole},
    {"-r", {kUser, kNewUser}, true, RenameUser},
    {"-d", {kUser}, true, ChangeUser<&CredentialStore::DeleteUser>},
    {"-l", {}, false, ListUsers},
    {"-v", {kUser, kPassword}, false, VerifyUser},
    {"-L", {kUser}, true, ChangeUser<&CredentialStore::LockUser>},
    {"-U", {kUser}, true, ChangeUser<&CredentialStore::UnlockUser>},
    {"-S", {kUser}, false, PrintStatus},
    {"-i", {kUser, kPassword, kRole}, true, CreateUser<Vyr::Auth::UserMustChangePassword>},
    {"-s", {kUser, kSetting}, true, ChangeSetting<true>},
    {"-u", {kUser, kSetting}, true, ChangeSetting<false>},
    {"-D", {kUser, kDescription}, true, DescribeUser},
};

// The first action whose word equals `word`, or null.
Action const* FindAction(char const* word)
{
    for (Action const& candidate : kActions) {
        if (std::strcmp(word, candidate.word) == 0)
            return &candidate;
    }
    return nullptr;
}

// The calls with one argument that ask about the tool itself: -h and --help
// print the usage text, --version the version and the fingerprint of the
// encoding settings. False for every other call.
bool AnswerAboutTheTool(int argc, char** argv)
{
    if (argc != 2)
        return false;
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        PrintUsage();
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        PrintVersion();
        return true;
    }
    return false;
}

// Takes the password operand into `password` and overwrites it in the
// process's argument memory, so that it no longer shows in the process list.
// The operand "-" stands for a password read from the terminal or standard
// input; a password that is stored is asked for twice at a terminal. False,
// with a message on standard error, when no password could be read.
bool TakePassword(char* argument, Action const& action, std::string& password)
{
    password = argument;
    std::memset(argument, 0, password.size());
    if (password != "-")
        return true;
    return ReadPassword(action.changesFile, password);
}

// Takes the arguments after the action word into the operands that
// `action` names for them, the password as TakePassword says. False when no
// password could be read.
bool TakeOperands(Action const& action, char** argv, Operands& operands)
{
    for (int position = 0; position < 3; ++position) {
        char* const argument = argv[3 + position];
        switch (action.operands[position]) {
        case Operand::None:
            return true;
        case Operand::UserName:
            operands.userName = argument;
            break;
        case Operand::Password:
            if (!TakePassword(argument, action, operands.password))
                return false;
            break;
        case Operand::RoleWord:
            operands.role = ParseRole(argument);
            break;
        case Operand::NewUserName:
            operands.newUserName = argument;
            break;
        case Operand::SettingWord:
            operands.setting = ParseSetting(argument);
            break;
        case Operand::Description:
            operands.description = argument;
            break;
        }
    }
    return true;
}

// The command line as the run's later steps take it.
struct CommandLine
{
    int argc = 0;
    char** argv = nullptr;
    Action const* action = nullptr; // null for an unknown word; checked after the load
    bool complete = false;          // a known word with its number of arguments
    Operands operands;              // taken only when complete
};

// Step 1. Answers -h, --help and --version, refuses a wrong number of
// arguments with the usage text, and takes the operands of a known action
// with its number of arguments, the password out of the argument list at
// once (or read), before any file. True when the run goes on; false with
// the run's exit status in `status` otherwise.
bool ParseCommandLine(int argc, char** argv, CommandLine& line, int& status)
{
    if (AnswerAboutTheTool(argc, argv)) {
        status = 0;
        return false;
    }
    status = 1;
    if (argc < 3 || argc > 6) {
        PrintUsage();
        return false;
    }
    line.argc = argc;
    line.argv = argv;
    // An unknown word or a wrong count is refused only after the files are
    // loaded.
    line.action = FindAction(argv[2]);
    line.complete = line.action != nullptr && argc == line.action->ArgumentCount();
    return !line.complete || TakeOperands(*line.action, argv, line.operands);
}

// Step 5 of a run whose action word is unknown or has the wrong number of
// arguments, checked only now that the files are loaded: the message and
// the usage text on standard output (a wrong count also recorded); the exit
// status.
int RefuseAction(CommandLine const& line, AuditTrail& audit)
{
    std::puts(line.action == nullptr ? "Unknown action.\n" : "Bad parameter count.\n");
    PrintUsage();
    if (line.action != nullptr)
        audit.SetOutcome(-1, "Bad parameter count.");
    return 1;
}

// Step 6. Records the action's outcome and prints it when it failed; the
// exit status.
int ReportOutcome(ResultCode code, AuditTrail& audit)
{
    audit.SetOutcome(code, Vyr::Auth::ResultMessage(code));
    if (Vyr::Auth::IsOk(code))
        return 0;
    std::printf("Error: %s (%i)\n\n", Vyr::Auth::ResultMessage(code).c_str(), code);
    return 1;
}

// Prints the outcome of a run that ends before its action, on standard
// output, and records it.
int FailBeforeAction(std::string const& message, AuditTrail& audit)
{
    std::printf("%s\n\n", message.c_str());
    audit.SetOutcome(-1, message);
    return 1;
}

// Steps 2 to 6 of a run; `audit` learns how far the run got and how it
// ended. `store` holds the loaded store afterwards, for the caller to free or
// leave.
int RunSteps(CommandLine const& line, AuditTrail& audit, std::unique_ptr<CredentialStore>& store)
{
    char const* const configPath = line.argv[1];

    Vyr::Auth::ServerConfig config;
    FileLocation location;
    FileLock lock;
    ActionContext context(config, configPath, location, lock, store);

    // Step 2. The configuration.
    audit.Begin();
    if (!ReadToolConfig(configPath, config))
        return FailBeforeAction(context.ConfigRefused(), audit);
    audit.SetFile(config.credentialsPath);

    // Step 3. Finds the credentials file once and takes its lock: exclusive
    // for a run that changes the file, shared otherwise. Runs on the same
    // file take turns: the lock is held from before the load until the run
    // ends, after its save.
    bool const changesFile = line.complete && line.action->changesFile;
    if (!Vyr::Auth::LockCredentialsFile(config.credentialsPath,
                                        changesFile ? FileLock::Kind::Exclusive : FileLock::Kind::Shared,
                                        Vyr::Auth::WaitNote::Said, location, lock))
        return FailBeforeAction(context.Unreadable(), audit);

    // Steps 4 and 5. The action loads what it works with: the store, or the
    // file read in one pass. A call that names no action loads the store all
    // the same, so that a file that does not load is said first.
    std::optional<ResultCode> code;
    if (line.complete)
        code = line.action->run(line.operands, context);
    else if (context.Usable(true))
        return RefuseAction(line, audit);
    if (!code)
        return FailBeforeAction(context.Failure(), audit);
    return ReportOutcome(*code, audit);
}

} // namespace

void EndWhenOutputReaderGone(int error)
{
    if (error != EPIPE)
        return;
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
}

int RunTool(int argc, char** argv)
{
    CommandLine line;
    ScopedWipe const wipePassword(line.operands.password);
    int status = 1;
    if (!ParseCommandLine(argc, argv, line, status))
        return status;

    // Every run of an action on an account that reads the configuration
    // leaves a record in the system log, whatever its outcome.
    AuditTrail audit(argv[2], argc, argv);
    std::unique_ptr<CredentialStore> store;
    status = RunSteps(line, audit, store);
    audit.Send();

#ifndef VYR_FREE_AT_EXIT
    // The answer is out: the document of a large file is not freed piece by
    // piece, the process's end returns its memory at once. Nothing is written
    // at a store's destruction; the file lock goes with the process.
    static_cast<void>(store.release());
#endif
    return status;
}
