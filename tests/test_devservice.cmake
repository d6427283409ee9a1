# The service is tested as the separate program it is: the test starts the built executable.
add_dependencies(${TEST_NAME} tarvelo-dev-service)
