# Recovery after the application died while connected: a stand-in core started detached, the
# soak driver as the application that is killed, the real core behind the xray shim, and a
# private network for the fixed local ports.
if(NOT TARGET tarvelo-fake-core)
    add_executable(tarvelo-fake-core ${CMAKE_CURRENT_SOURCE_DIR}/helpers/fake_core.cpp)
endif()
add_dependencies(${TEST_NAME} tarvelo-fake-core tarvelo-soak tarvelo-guard)
include(${CMAKE_CURRENT_SOURCE_DIR}/support/NetNamespace.cmake)
tarvelo_run_in_private_network(${TEST_NAME})
