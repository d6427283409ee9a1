tarvelo_test_starts(${TEST_NAME} tarvelo-nodecheck)
