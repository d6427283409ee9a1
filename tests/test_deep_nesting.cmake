# Starts the real application.
tarvelo_test_starts(${TEST_NAME} tarvelo tarvelo-guard)
