# The HTTPS server fixture in tests/support is built on cpp-httplib (with its TLS support), so
# every test that links the support objects needs the library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(tarvelo_testsupport PUBLIC PkgConfig::CPPHTTPLIB OpenSSL::SSL)
