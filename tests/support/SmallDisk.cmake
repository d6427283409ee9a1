# Tests of what a full disk does run with a small tmpfs of their own, mounted in a private mount
# namespace (`unshare -rm`) on a folder of the build tree; its path is in TARVELO_SMALL_DISK. The
# machine's own disks are never filled. Without the namespace the test skips its full-disk
# cases (and fails them under CI, see Prerequisite.cmake).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/Prerequisite.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/NetNamespace.cmake)

execute_process(COMMAND unshare -rm sh -c "mount -t tmpfs -o size=64k tmpfs /mnt"
    RESULT_VARIABLE TARVELO_MOUNTNS_RESULT OUTPUT_QUIET ERROR_QUIET)

# kib: the size of the disk. With PRIVATE_NETWORK the namespace has a network of its own as well,
# with only loopback up, for tests that also use the fixed local ports (see NetNamespace.cmake).
function(tarvelo_run_on_small_disk target kib)
    cmake_parse_arguments(PARSE_ARGV 2 arg "PRIVATE_NETWORK" "" "")
    tarvelo_test_has_prerequisites(${target})
    if(NOT TARVELO_MOUNTNS_RESULT EQUAL 0)
        message(STATUS "${target}: 'unshare -rm' is not available; its full-disk tests will be skipped")
        return()
    endif()
    set(namespaces -rm)
    set(network_up "")
    if(arg_PRIVATE_NETWORK)
        if(TARVELO_NETNS_RESULT EQUAL 0)
            set(namespaces -rmn)
            set(network_up "ip link set lo up && ")
        else()
            message(STATUS "${target}: 'unshare -rn' is not available; its port tests will be skipped")
        endif()
    endif()
    set(disk ${CMAKE_CURRENT_BINARY_DIR}/${target}-disk)
    file(MAKE_DIRECTORY ${disk})
    # ctest puts this in front of the test executable and its arguments.
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
        unshare ${namespaces} sh -c "${network_up}mount -t tmpfs -o size=${kib}k tmpfs '${disk}' && TARVELO_SMALL_DISK='${disk}' exec \"$0\" \"$@\"")
endfunction()
