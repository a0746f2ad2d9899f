# orderdesk_add_qtest(NAME SOURCES a.cpp ... LIBS lib ... [ARGS arg ...])
# A Qt Test executable run by CTest; widgets draw on the offscreen platform.
function(orderdesk_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0"
    TIMEOUT 300)
endfunction()

# Under the sanitizers every test's processes write their reports to a folder
# of the test's own (sanitizer-logs/TEST/asan.PID and the like), so that
# scripts/test-sanitized.sh can tell which test a report came from, and a
# report ends the process with an exit code no test expects of a program.
set(ORDERDESK_SANITIZER_EXIT_CODE 86)
if(ORDERDESK_SANITIZE)
  function(add_test)
    _add_test(${ARGV})
    cmake_parse_arguments(TEST "" "NAME" "" ${ARGV})
    if(NOT TEST_NAME)
      return()
    endif()
    set(logs ${CMAKE_BINARY_DIR}/sanitizer-logs/${TEST_NAME})
    file(MAKE_DIRECTORY ${logs})
    set(common exitcode=${ORDERDESK_SANITIZER_EXIT_CODE})
    set_property(TEST ${TEST_NAME} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_append::${common}:log_path=${logs}/asan"
      "UBSAN_OPTIONS=string_append::${common}:log_path=${logs}/ubsan"
      "LSAN_OPTIONS=string_append::${common}:log_path=${logs}/lsan")
  endfunction()
endif()
