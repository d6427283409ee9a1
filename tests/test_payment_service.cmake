# Buys a plan from the local account service: the test starts the built executable.
add_dependencies(${TEST_NAME} tarvelo-dev-service)
target_compile_definitions(${TEST_NAME} PRIVATE
    TARVELO_DEV_SERVICE="$<TARGET_FILE:tarvelo-dev-service>")
