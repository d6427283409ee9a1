# A scripted HTTPS server of the test support plays the account service; the dev service's
# cipher encrypts the valid node list. TestEnv moves HOME into a temporary folder before main(),
# so the window's session and kept files never touch the real user's.
foreach(support HttpsTestServer TestCertificates OpensslCli ChildProcess StoredSession TestEnv)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/${support}.cpp)
endforeach()
target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/dev-service/PayloadCipher.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(${name} PRIVATE PkgConfig::CPPHTTPLIB OpenSSL::SSL)
