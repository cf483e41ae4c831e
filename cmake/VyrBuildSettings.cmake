# Build-time settings of the password encoding. Every program that encodes or
# verifies passwords for the same credentials files must be built with the
# same two values.
set(ENCODING_PEPPER "q7m2x9k4t1" CACHE STRING
  "Pepper of the password encoding: exactly 10 lower-case letters or digits")
set(ENCODING_DEFAULT_SALT "Vs8k2P" CACHE STRING
  "Salt used when the configuration gives none: exactly 6 letters or digits")

if(NOT ENCODING_PEPPER MATCHES "^[a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9]$")
  message(FATAL_ERROR
    "ENCODING_PEPPER must be exactly 10 lower-case letters or digits (a-z, 0-9); got '${ENCODING_PEPPER}'.")
endif()
if(NOT ENCODING_DEFAULT_SALT MATCHES "^[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9]$")
  message(FATAL_ERROR
    "ENCODING_DEFAULT_SALT must be exactly 6 letters or digits (A-Z, a-z, 0-9); got '${ENCODING_DEFAULT_SALT}'.")
endif()
