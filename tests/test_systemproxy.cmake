# The KDE path runs the real kwriteconfig5 and a private D-Bus session bus, which only some
# machines have.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/Prerequisite.cmake)
tarvelo_test_has_prerequisites(${TEST_NAME})
