#ifndef VYR_TOOL_AUDITTRAIL_H
#define VYR_TOOL_AUDITTRAIL_H

#include <cstddef>
#include <string>

// The record that a run of an action on an account leaves in the system log:
// syslog(3) with the identity "VyrOpcUaAuth" and the facility authpriv, at
// the level notice when the action succeeded and warning when it failed. One
// line of fields "key=value" separated by single blanks, in this order: first
// the fields that say who acted, then those that the command line, the
// configuration and the environment supply:
//
//     action=<create|password|role|rename|delete|lock|unlock|verify|
//             initial|set|clear|describe>       (initial: -i, a user who must change its password)
//     uid=<real user id>
//     loginuid=<login user id>|unset|unknown
//     sudo_user_claimed="<SUDO_USER>"     (only when set: what sudo says, not checked)
//     user="<user name>"|unknown          (when the command line has one; unknown: an action
//                                          with a password given too few operands, whose
//                                          first may be the password)
//     role="<role word>"|unknown          (create, initial and role; unknown: not a role word)
//     new_name="<new user name>"          (rename)
//     setting="<setting word>"|unknown    (set and clear; unknown: not a setting word)
//     description="<description>"         (describe)
//     result=<code>|none                  (none: the run ended before the action)
//     text="<the code's text, or what the run printed instead>"
//     file="<credentials file>"|-          (- before it is known)
//     config="<configuration file>"
//
// A listing (-l) and a status line (-S) leave no record.
//
// The role operand is recorded only when it is one of the three role words,
// and the setting operand only when it is one of the four setting words; any
// other operand is recorded as role=unknown or setting=unknown, never as
// typed, since it may be a password given in its place.
//
// Quoted values are escaped so that a record stays one line and no value can
// pose as another field: '"' and '\' get a '\' before them, and every byte
// that is not printable ASCII (control bytes, DEL, bytes from 0x80 on) is
// written as \xHH. A quoted value holds at most kFieldLimit bytes between its
// quotes, so that a whole record stays within kRecordLimit bytes and a log
// daemon that cuts longer records keeps every field; a longer value is cut
// after a whole escape and ends in the mark \... before its closing quote. The
// value's own escapes are \\, \" and \xHH, so that, read escape by escape,
// \. is the mark alone. A record never holds a password or a stored value.
//
// A system log that cannot be reached loses the record; the action's outcome
// does not depend on it.
class AuditTrail
{
public:
    // The record of the action `word` ("-c", ...) with the command line's
    // operands; an action that is not recorded ("-l", an unknown word)
    // gives a trail that sends nothing.
    AuditTrail(char const* word, int argc, char** argv);

    // The run reads the configuration file now: from here on, it is recorded.
    void Begin() { begun = true; }
    // The credentials file, once it is known.
    void SetFile(std::string const& path) { file = path; }
    // How the run ended: a result code with its text, or (code < 0) the text
    // that the run printed instead.
    void SetOutcome(int code, std::string const& text);

    // Sends the record, if the run got as far as Begin.
    void Send() const;

    // The most bytes between the quotes of a value, and the most bytes of a
    // record (without what syslog(3) puts before it).
    static constexpr std::size_t kFieldLimit = 128;
    static constexpr std::size_t kRecordLimit = 1024;

    // The record that Send sends.
    std::string Record() const;

private:
    char const* action = nullptr;
    std::string operands; // the fields of the command line's operands, each with its blank
    std::string configPath;
    std::string file;
    bool begun = false;
    int code = -1;
    std::string text = "ended before the action";
};

#endif
