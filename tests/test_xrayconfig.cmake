# The pair the build ships is the one a configuration names when the data folder has none.
add_dependencies(${TEST_NAME} tarvelo_geo)
