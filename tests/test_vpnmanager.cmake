# The stand-in core for child-process tests, and a private network for the fixed local ports.
if(NOT TARGET tarvelo-fake-core)
    add_executable(tarvelo-fake-core ${CMAKE_CURRENT_SOURCE_DIR}/helpers/fake_core.cpp)
endif()
add_dependencies(${TEST_NAME} tarvelo-fake-core)
include(${CMAKE_CURRENT_SOURCE_DIR}/support/NetNamespace.cmake)
tarvelo_run_in_private_network(${TEST_NAME})
