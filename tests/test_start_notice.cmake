# Starts the real application.
add_dependencies(${TEST_NAME} tarvelo)
target_compile_definitions(${TEST_NAME} PRIVATE TARVELO_APP_PATH="$<TARGET_FILE:tarvelo>")
