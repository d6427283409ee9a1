# GNOME's settings in a private dconf (tests/support/PrivateDconf) in the temporary home that
# TestEnv makes before main().
foreach(support PrivateDconf ChildProcess TestEnv)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/${support}.cpp)
endforeach()
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
