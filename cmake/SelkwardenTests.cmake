# One GoogleTest binary with its own main:
#   selkwarden_gtest(name SOURCES files... [LINK libraries...] [DISCOVER options...])
# DISCOVER is passed to gtest_discover_tests (DISCOVERY_TIMEOUT, PROPERTIES ...).
function(selkwarden_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK;DISCOVER")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINK} GTest::gtest_main)
  gtest_discover_tests(${name} ${arg_DISCOVER})
endfunction()
