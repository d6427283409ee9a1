# The failing account service and the session store of the tests; TestEnv moves HOME into a
# temporary folder before main(), so the run never touches the real user's files.
foreach(support FaultyAccountService ResettingServer LoopbackListener ScriptedAccountService
        HttpsTestServer TestCertificates OpensslCli ChildProcess EnvOverride StoredSession TestEnv)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/${support}.cpp)
endforeach()
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(${name} PRIVATE PkgConfig::CPPHTTPLIB OpenSSL::SSL)
