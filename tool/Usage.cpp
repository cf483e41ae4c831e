/*
 * Prints the tool's two fixed help texts: the command syntax with its actions, roles, settings and
 * password convention, and the build's version with its encoding fingerprint.
 */
#include "tool/Usage.h"

#include "VyrOpcUaAuth/Version.h"
#include "VyrOpcUaAuth/auth/EncodingFingerprint.h"

#include <cstdio>

void PrintUsage()
{
    // puts adds its own newline after the text's final one, which gives the trailing empty line;
    // each action line separates its label from its operands with a tab.
    std::puts("Usage:\n"
              "VyrOpcUaAuth configFile <action>\n"
              "VyrOpcUaAuth -h | --help | --version\n"
              "\n"
              "configFile - Path to the server's configuration file, which names the credentials file.\n"
              "\n"
              "Actions:\n"
              "Create user:\t-c username password <role>\n"
              "Change pass:\t-p username password\n"
              "Change role:\t-a username <role>\n"
              "Rename user:\t-r username new_username\n"
              "Delete user:\t-d username\n"
              "List users:\t-l\n"
              "Verify user:\t-v username password\n"
              "Lock user:\t-L username\n"
              "Unlock user:\t-U username\n"
              "User status:\t-S username\n"
              "Initial pass:\t-i username password <role>\n"
              "Set setting:\t-s username <setting>\n"
              "Clear setting:\t-u username <setting>\n"
              "Describe user:\t-D username description\n"
              "\n"
              "Role: admin | operator | guest\n"
              "Setting: disabled | must-change-password | no-delete | no-change-by-user\n"
              "Password: - to type it at a prompt, or to read one line of standard input\n");
}

void PrintVersion()
{
    // The fingerprint string is a temporary that lives until the end of the full expression, so
    // its c_str pointer stays valid throughout the printf call.
    std::printf("VyrOpcUaAuth %s\nEncoding fingerprint: %s\n", VYR_OPCUAAUTH_VERSION,
                Vyr::Auth::EncodingFingerprint().c_str());
}
