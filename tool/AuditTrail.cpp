#include "tool/AuditTrail.h"

#include "platform/PrintableText.h"
#include "tool/RoleWords.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

struct RecordedAction
{
    char const* word;
    char const* name;
    int argumentCount;  // of the complete command line
    char const* fourth; // the field of argv[4], or null
    char const* fifth;  // the field of argv[5], or null
    bool password;      // argv[4] is a password: with too few operands, argv[3] may be one
};

constexpr RecordedAction kRecorded[] = {
    {"-c", "create", 6, nullptr, "role", true},    {"-p", "password", 5, nullptr, nullptr, true},
    {"-a", "role", 5, "role", nullptr, false},     {"-r", "rename", 5, "new_name", nullptr, false},
    {"-d", "delete", 4, nullptr, nullptr, false},  {"-L", "lock", 4, nullptr, nullptr, false},
    {"-U", "unlock", 4, nullptr, nullptr, false},  {"-v", "verify", 5, nullptr, nullptr, true},
    {"-i", "initial", 6, nullptr, "role", true},   {"-s", "set", 5, "setting", nullptr, false},
    {"-u", "clear", 5, "setting", nullptr, false}, {"-D", "describe", 5, "description", nullptr, false},
};

// The login user id of the process, as the kernel's audit keeps it.
std::string LoginUid()
{
    int const fd = ::open("/proc/self/loginuid", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "unknown";
    char buffer[32];
    ssize_t const count = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (count <= 0)
        return "unknown";
    std::string const value(buffer, static_cast<std::size_t>(count));
    if (value == "4294967295")
        return "unset";
    return value.find_first_not_of("0123456789") == std::string::npos ? value : "unknown";
}

// The longest record: every field at its longest, with six quoted values
// (sudo_user_claimed, user, new_name, text, file, config; role, the shorter
// one, never comes with new_name) at the limit.
constexpr std::size_t kLongestRecord =
    sizeof "action=password" + sizeof " uid=4294967295" + sizeof " loginuid=4294967295" +
    sizeof " sudo_user_claimed=" + sizeof " user=" + sizeof " new_name=" + sizeof " result=none" +
    sizeof " text=" + sizeof " file=" + sizeof " config=" - 10 + 6 * (AuditTrail::kFieldLimit + 2);
static_assert(kLongestRecord <= AuditTrail::kRecordLimit, "a record could be longer than its limit");

// The field " <key>=<value>" of an operand: a role or a setting as its word,
// or unknown for any other word, which is not written down.
std::string Operand(char const* key, char const* value)
{
    std::string field = std::string(" ") + key + "=";
    if (std::strcmp(key, "role") == 0)
        return field + (ParseRole(value) == Vyr::Auth::RoleNone ? std::string("unknown") : Vyr::QuoteForLog(value));
    if (std::strcmp(key, "setting") == 0)
        return field + (ParseSetting(value) == 0 ? std::string("unknown") : Vyr::QuoteForLog(value));
    return field + Vyr::QuoteForLog(value, AuditTrail::kFieldLimit);
}

} // namespace

AuditTrail::AuditTrail(char const* word, int argc, char** argv)
{
    configPath = argc > 1 ? argv[1] : "";
    for (RecordedAction const& recorded : kRecorded) {
        if (std::strcmp(word, recorded.word) != 0)
            continue;
        action = recorded.name;
        if (argc > 3 && recorded.password && argc < recorded.argumentCount)
            operands += " user=unknown";
        else if (argc > 3)
            operands += " user=" + Vyr::QuoteForLog(argv[3], kFieldLimit);
        if (recorded.fourth != nullptr && argc > 4 && argc == recorded.argumentCount)
            operands += Operand(recorded.fourth, argv[4]);
        if (recorded.fifth != nullptr && argc > 5 && argc == recorded.argumentCount)
            operands += Operand(recorded.fifth, argv[5]);
        return;
    }
}

void AuditTrail::SetOutcome(int code_, std::string const& text_)
{
    code = code_;
    text = text_;
}

std::string AuditTrail::Record() const
{
    std::string record = std::string("action=") + action;
    record += " uid=" + std::to_string(::getuid());
    record += " loginuid=" + LoginUid();
    if (char const* const sudoUser = std::getenv("SUDO_USER"))
        record += " sudo_user_claimed=" + Vyr::QuoteForLog(sudoUser, kFieldLimit);
    record += operands;
    record += code < 0 ? std::string(" result=none") : " result=" + std::to_string(code);
    record += " text=" + Vyr::QuoteForLog(text, kFieldLimit);
    record += " file=" + (file.empty() ? std::string("-") : Vyr::QuoteForLog(file, kFieldLimit));
    record += " config=" + Vyr::QuoteForLog(configPath, kFieldLimit);
    return record;
}

void AuditTrail::Send() const
{
    if (action == nullptr || !begun)
        return;
    std::string const record = Record();
    ::openlog("VyrOpcUaAuth", LOG_PID, LOG_AUTHPRIV);
    ::syslog((code == 0 ? LOG_NOTICE : LOG_WARNING) | LOG_AUTHPRIV, "%s", record.c_str());
    ::closelog();
}
