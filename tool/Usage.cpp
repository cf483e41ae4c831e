#include "VyrOpcUaAuth/tool/Usage.h"

#include <cstdio>

void PrintUsage()
{
    std::puts("Usage:\n"
              "VyrOpcUaAuth configFile <action>\n"
              "\n"
              "configFile - Path to auth ini file.\n"
              "\n"
              "Actions:\n"
              "Create user:\t-c username password <role>\n"
              "Change pass:\t-p username password\n"
              "Change role:\t-a username <role>\n"
              "Rename user:\t-r username new_username\n"
              "Delete user:\t-d username\n"
              "\n"
              "Role: admin | operator | guest\n");
}
