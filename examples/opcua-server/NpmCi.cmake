# cmake -DNPM=<npm> -DDIR=<this folder> -P NpmCi.cmake
# Runs npm ci in DIR unless node_modules holds what package-lock.json names:
# npm records what it installed in node_modules/.package-lock.json, which is
# newer than package.json and package-lock.json after an install.
set(installed "${DIR}/node_modules/.package-lock.json")
set(current TRUE)
foreach(source package.json package-lock.json)
  if(NOT EXISTS "${installed}" OR "${DIR}/${source}" IS_NEWER_THAN "${installed}")
    set(current FALSE)
  endif()
endforeach()
if(current)
  message(STATUS "node_modules is up to date")
  return()
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
  WORKING_DIRECTORY "${DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci in ${DIR} failed (${result})")
endif()
