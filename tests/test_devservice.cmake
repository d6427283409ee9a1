# The service is tested as the separate program it is: the test starts the built executable.
tarvelo_test_starts(${TEST_NAME} tarvelo-dev-service)
