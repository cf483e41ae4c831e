#include "tool/AuditTrail.h"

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
    int argumentCount; // of the complete command line
    char const* fourth; // the field of argv[4], or null
    char const* fifth;  // the field of argv[5], or null
};

constexpr RecordedAction kRecorded[] = {
    {"-c", "create", 6, nullptr, "role"}, {"-p", "password", 5, nullptr, nullptr},
    {"-a", "role", 5, "role", nullptr},   {"-r", "rename", 5, "new_name", nullptr},
    {"-d", "delete", 4, nullptr, nullptr}, {"-L", "lock", 4, nullptr, nullptr},
    {"-U", "unlock", 4, nullptr, nullptr}, {"-v", "verify", 5, nullptr, nullptr},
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

} // namespace

AuditTrail::AuditTrail(char const* word, int argc, char** argv)
{
    configPath = argc > 1 ? argv[1] : "";
    for (RecordedAction const& recorded : kRecorded) {
        if (std::strcmp(word, recorded.word) != 0)
            continue;
        action = recorded.name;
        if (argc > 3)
            operands += " user=" + Quote(argv[3]);
        if (recorded.fourth != nullptr && argc > 4 && argc == recorded.argumentCount)
            operands += std::string(" ") + recorded.fourth + "=" + Quote(argv[4]);
        if (recorded.fifth != nullptr && argc > 5 && argc == recorded.argumentCount)
            operands += std::string(" ") + recorded.fifth + "=" + Quote(argv[5]);
        return;
    }
}

void AuditTrail::SetOutcome(int code_, std::string const& text_)
{
    code = code_;
    text = text_;
}

void AuditTrail::Send() const
{
    if (action == nullptr || !begun)
        return;
    std::string record = std::string("action=") + action + operands;
    record += code < 0 ? std::string(" result=none") : " result=" + std::to_string(code);
    record += " text=" + Quote(text);
    record += " file=" + (file.empty() ? std::string("-") : Quote(file));
    record += " config=" + Quote(configPath);
    record += " uid=" + std::to_string(::getuid());
    record += " loginuid=" + LoginUid();
    if (char const* const sudoUser = std::getenv("SUDO_USER"))
        record += " sudo_user_claimed=" + Quote(sudoUser);
    ::openlog("VyrOpcUaAuth", LOG_PID, LOG_AUTHPRIV);
    ::syslog((code == 0 ? LOG_NOTICE : LOG_WARNING) | LOG_AUTHPRIV, "%s", record.c_str());
    ::closelog();
}

std::string AuditTrail::Quote(std::string const& value)
{
    std::string quoted = "\"";
    for (char const c : value) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}
