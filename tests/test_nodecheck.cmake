tarvelo_test_starts(${TEST_NAME} NODECHECK_PATH tarvelo-nodecheck)
