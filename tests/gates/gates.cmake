# Gates that keep the sources clean, run by ctest like every other test (README: "Gates").
# Included from tests/CMakeLists.txt, after the interface's folder (it reads ZENTROVA_HAVE_RENDERER).
set(ZENTROVA_GATES_ROOT ${CMAKE_CURRENT_LIST_DIR}/../..)
cmake_path(NORMAL_PATH ZENTROVA_GATES_ROOT)

# Formatting, checked and never applied here (`make format` applies it).
add_test(NAME format_cpp COMMAND bash ${ZENTROVA_GATES_ROOT}/scripts/format.sh --check cpp)
set_tests_properties(format_cpp PROPERTIES TIMEOUT ${ZENTROVA_TEST_TIMEOUT} PROCESSORS 2)
if(ZENTROVA_HAVE_RENDERER)
  add_test(NAME format_renderer COMMAND bash ${ZENTROVA_GATES_ROOT}/scripts/format.sh --check renderer)
  set_tests_properties(format_renderer PROPERTIES TIMEOUT ${ZENTROVA_TEST_TIMEOUT})
endif()

# clang-tidy's short list of checks (.clang-tidy) over src/ and tools/, parallel over the compile database.
# It compiles every source once more: on a loaded machine it gets twice the common bound for a hang.
add_test(NAME clang_tidy COMMAND bash ${ZENTROVA_GATES_ROOT}/scripts/tidy.sh ${CMAKE_BINARY_DIR})
math(EXPR tidy_timeout "${ZENTROVA_TEST_TIMEOUT} * 2")
set_tests_properties(clang_tidy PROPERTIES TIMEOUT ${tidy_timeout} PROCESSORS 4 COST 170)

# The interface's TypeScript, its tests included, type-checked as a whole (renderer/tsconfig.test.json).
if(ZENTROVA_HAVE_RENDERER)
  add_test(NAME renderer_typecheck COMMAND ${ZENTROVA_NPM} run --silent typecheck WORKING_DIRECTORY ${ZENTROVA_GATES_ROOT}/renderer)
  set_tests_properties(renderer_typecheck PROPERTIES TIMEOUT ${ZENTROVA_TEST_TIMEOUT})
endif()

# A name the core renames in the contract (a reply or argument field, an event, its payload's field, an
# error kind) that the page does not follow fails the page's type check (tests/gates/contract_closed.mjs).
if(ZENTROVA_HAVE_RENDERER)
  add_test(NAME contract_closed COMMAND ${ZENTROVA_NODE} ${CMAKE_CURRENT_LIST_DIR}/contract_closed.mjs ${ZENTROVA_GATES_ROOT}/renderer)
  set_tests_properties(contract_closed PROPERTIES TIMEOUT ${ZENTROVA_TEST_TIMEOUT})
endif()

# ESLint with the Angular rules over the interface's TypeScript and templates (renderer/eslint.config.mjs).
if(ZENTROVA_HAVE_RENDERER)
  add_test(NAME renderer_lint COMMAND ${ZENTROVA_NPM} run --silent lint WORKING_DIRECTORY ${ZENTROVA_GATES_ROOT}/renderer)
  set_tests_properties(renderer_lint PROPERTIES TIMEOUT ${ZENTROVA_TEST_TIMEOUT})
endif()

# No import cycle among the interface's TypeScript files (tests/gates/import_cycles.mjs), and the
# gate's own cases on small trees of files.
if(ZENTROVA_HAVE_RENDERER)
  add_test(NAME renderer_import_cycles COMMAND ${ZENTROVA_NODE} ${CMAKE_CURRENT_LIST_DIR}/import_cycles.mjs ${ZENTROVA_GATES_ROOT}/renderer)
  add_test(NAME renderer_import_cycles_cases
    COMMAND ${CMAKE_COMMAND} -E env ZENTROVA_RENDERER=${ZENTROVA_GATES_ROOT}/renderer
            ${ZENTROVA_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/import_cycles.test.mjs)
  set_tests_properties(renderer_import_cycles renderer_import_cycles_cases PROPERTIES TIMEOUT ${ZENTROVA_TEST_TIMEOUT})
endif()
