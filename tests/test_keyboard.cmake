# The gallery's scenes are the table of pages and dialogs Tab goes through; the whole session
# connects through the real tunnel core, in a private network namespace.
target_link_libraries(${TEST_NAME} PRIVATE tarvelo_gallery_scenes)
include(${CMAKE_CURRENT_SOURCE_DIR}/support/RealCore.cmake)
tarvelo_use_real_core(${TEST_NAME})
