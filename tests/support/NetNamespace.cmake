# Tests that use the client's fixed local ports (10808, 10809) run in a network namespace of
# their own with only loopback up: they never meet a running client or a parallel test, and
# nothing they do can leave the machine. Such a test skips its port cases when it finds a
# network interface other than loopback (and fails them under CI, see Prerequisite.cmake).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/Prerequisite.cmake)

execute_process(COMMAND unshare -rn sh -c "ip link set lo up"
    RESULT_VARIABLE TARVELO_NETNS_RESULT OUTPUT_QUIET ERROR_QUIET)

function(tarvelo_run_in_private_network target)
    tarvelo_test_has_prerequisites(${target})
    if(TARVELO_NETNS_RESULT EQUAL 0)
        # ctest puts this in front of the test executable and its arguments.
        set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
            unshare -rn sh -c "ip link set lo up && exec \"$0\" \"$@\"")
    else()
        message(STATUS "${target}: 'unshare -rn' is not available; its port tests will be skipped")
    endif()
endfunction()
