# The real application and a driver of it that connects by itself, ended in every way, with the
# real core in a private network namespace.
add_executable(tarvelo-app-driver ${CMAKE_CURRENT_SOURCE_DIR}/helpers/app_driver.cpp)
target_link_libraries(tarvelo-app-driver PRIVATE tarvelo_ui)
if(NOT TARGET tarvelo-fake-core)
    add_executable(tarvelo-fake-core ${CMAKE_CURRENT_SOURCE_DIR}/helpers/fake_core.cpp)
endif()
add_dependencies(${TEST_NAME} tarvelo tarvelo-guard tarvelo-app-driver tarvelo-fake-core)
include(${CMAKE_CURRENT_SOURCE_DIR}/support/RealCore.cmake)
tarvelo_use_real_core(${TEST_NAME})
