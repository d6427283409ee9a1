# Starts the real application.
add_dependencies(${TEST_NAME} tarvelo)
