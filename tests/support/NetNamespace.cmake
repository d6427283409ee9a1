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

# The same with a resolv.conf of the test's own mounted over the machine's (a private mount
# namespace as well): the machine's resolver, as every program there asks it, is then a DNS
# server of the test's own at 127.0.0.53 (support/LoggingDnsServer.h).
execute_process(COMMAND unshare -rnm sh -c "mount --bind /dev/null /etc/resolv.conf"
    RESULT_VARIABLE TARVELO_RESOLVER_NS_RESULT OUTPUT_QUIET ERROR_QUIET)
set(TARVELO_PRIVATE_RESOLV ${CMAKE_BINARY_DIR}/tests/private-resolv.conf)
file(WRITE ${TARVELO_PRIVATE_RESOLV} "nameserver 127.0.0.53\noptions attempts:1 timeout:1\n")

function(tarvelo_run_with_private_resolver target)
    tarvelo_test_has_prerequisites(${target})
    if(TARVELO_RESOLVER_NS_RESULT EQUAL 0)
        set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
            unshare -rnm sh -c "ip link set lo up && mount --bind '${TARVELO_PRIVATE_RESOLV}' /etc/resolv.conf && exec \"$0\" \"$@\"")
    else()
        message(STATUS "${target}: 'unshare -rnm' is not available; its tests will be skipped")
    endif()
endfunction()
