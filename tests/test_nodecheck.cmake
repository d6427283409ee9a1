add_dependencies(${TEST_NAME} tarvelo-nodecheck)
target_compile_definitions(${TEST_NAME} PRIVATE NODECHECK_PATH="$<TARGET_FILE:tarvelo-nodecheck>")
