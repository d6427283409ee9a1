# Registered as it is (scale 1) and once more at each of the other display scales; the dialogs
# come from the gallery's scenes.
target_link_libraries(${TEST_NAME} PRIVATE tarvelo_gallery_scenes)
foreach(scale 1.25 1.5 2)
    add_test(NAME ${TEST_NAME}_x${scale} COMMAND ${TEST_NAME})
    set_tests_properties(${TEST_NAME}_x${scale} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;QT_SCALE_FACTOR=${scale}"
        TIMEOUT 600)
endforeach()
