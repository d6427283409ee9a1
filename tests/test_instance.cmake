# Starts the real application twice on a virtual X display of its own.
add_dependencies(${TEST_NAME} tarvelo)
