# Read by CTest when it starts (TEST_INCLUDE_FILES): one entry for each suite of the window tests,
# tavro_gui_tests.<Suite>, run under a virtual display of its own. TAVRO_GUI_TESTS and
# TAVRO_XVFB_RUN are set by the file that includes this one.

if(NOT EXISTS "${TAVRO_GUI_TESTS}")
  # Fails with CTest's "Could not find executable" until the program is built.
  add_test(tavro_gui_tests_NOT_BUILT "${TAVRO_GUI_TESTS}")
  return()
endif()

execute_process(COMMAND "${TAVRO_GUI_TESTS}" --gtest_list_tests
  OUTPUT_VARIABLE listed ERROR_VARIABLE listingErrors RESULT_VARIABLE listing TIMEOUT 60)
if(NOT listing EQUAL 0)
  add_test(tavro_gui_tests_NOT_LISTED "${TAVRO_GUI_TESTS}" --gtest_list_tests)
  message(WARNING "The window tests could not be listed (${listing}): ${listingErrors}")
  return()
endif()

# A suite's line stands at the start of its line ("Suite." or "Prefix/Suite.  # TypeParam = ..."),
# its tests' lines are indented.
string(REGEX MATCHALL "(^|\n)[^ \n#][^ \n#]*\\." suiteLines "${listed}")
foreach(line IN LISTS suiteLines)
  string(STRIP "${line}" suite)
  string(REGEX REPLACE "\\.$" "" suite "${suite}")
  set(name "tavro_gui_tests.${suite}")
  add_test("${name}" "${TAVRO_XVFB_RUN}" -a -s "-screen 0 1280x1024x24" "${TAVRO_GUI_TESTS}"
    "--gtest_filter=${suite}.*")
  # Each process starts the program and up to three web processes: two cores each, so that the
  # machine's cores are not oversubscribed when CTest runs as many jobs as it has.
  set_tests_properties("${name}" PROPERTIES
    ENVIRONMENT "LC_ALL=C.UTF-8;GDK_BACKEND=x11;NO_AT_BRIDGE=1" TIMEOUT 600 PROCESSORS 2)
endforeach()
