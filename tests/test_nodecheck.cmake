add_dependencies(${TEST_NAME} tarvelo-nodecheck)
