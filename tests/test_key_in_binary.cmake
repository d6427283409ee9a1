# Scans and runs the payload cipher built with a key of its own.
tarvelo_test_starts(${TEST_NAME} tarvelo-key-probe)
