/* A client of the C interface written in C99: the header compiles as C, and
   a store's whole life can be had from C. */
#include "VyrOpcUaAuth/vyr_auth.h"

#include <string.h>

int VerifyOnceFromC(const char *serverConfigPath, const char *userName, const char *password);

/* Opens the store of a configuration file, checks one login and closes it:
   the role, VYR_AUTH_REFUSED, or -2 when the store cannot be opened. */
int VerifyOnceFromC(const char *serverConfigPath, const char *userName, const char *password)
{
    VyrAuthStore *store = NULL;
    int role;
    if (vyr_auth_open(serverConfigPath, &store) != 0)
        return -2;
    role = vyr_auth_verify(store, userName, strlen(userName), password, strlen(password));
    vyr_auth_close(store);
    return role;
}
