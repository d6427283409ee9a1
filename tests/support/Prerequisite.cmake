# Test programs that skip a test when the machine lacks what it needs (see
# support/Prerequisite.h) end with this code; ctest then lists the test as skipped.
include_guard(GLOBAL)

set(TARVELO_SKIP_EXIT_CODE 77)

function(tarvelo_test_has_prerequisites target)
    target_compile_definitions(${target} PRIVATE TARVELO_SKIP_EXIT_CODE=${TARVELO_SKIP_EXIT_CODE})
    set_tests_properties(${target} PROPERTIES SKIP_RETURN_CODE ${TARVELO_SKIP_EXIT_CODE})
endfunction()
