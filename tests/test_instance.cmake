# Starts the real application twice on a virtual X display of its own, and single-instance checks
# at the same moment.
tarvelo_test_starts(${TEST_NAME} tarvelo tarvelo-lock-probe)
