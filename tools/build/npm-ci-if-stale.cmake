# Runs `npm ci` in a folder unless the packages there are as new as its lock file (npm's own marker,
# node_modules/.package-lock.json, newer than package-lock.json and package.json), so a checkout whose
# packages are installed builds without writing to it.
# Usage: cmake -DFOLDER=<folder> -DNPM=<npm> -P npm-ci-if-stale.cmake
set(marker ${FOLDER}/node_modules/.package-lock.json)
if(EXISTS ${marker}
   AND NOT ${FOLDER}/package-lock.json IS_NEWER_THAN ${marker}
   AND NOT ${FOLDER}/package.json IS_NEWER_THAN ${marker})
  return()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci in ${FOLDER} failed: ${result}")
endif()
