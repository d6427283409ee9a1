# Starts the real application twice on a virtual X display of its own.
tarvelo_test_starts(${TEST_NAME} tarvelo)
